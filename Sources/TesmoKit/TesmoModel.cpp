#include "TesmoModel.hpp"

#include "ArrayOps.hpp"
#include "Network.hpp"
#include "TesmoError.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tesmo {

namespace {

const std::string blockDirections[] = {"time", "freq"};

// Writes converted names under one prefix from checkpoint names under another,
// stopping at the first checkpoint tensor that is missing.
class Converter {
public:
    explicit Converter(const WeightMap& upstream) : upstream_(upstream) {}

    WeightMap take() { return std::move(out_); }

    const Array& get(const std::string& name) const {
        const auto it = upstream_.find(name);
        if (it == upstream_.end())
            throw TesmoError::missingWeight(name);
        return it->second;
    }

    void put(const std::string& name, Array value) { out_.insert_or_assign(name, std::move(value)); }

    void conv(const std::string& x, const std::string& y) {
        put(x + ".weight", transpose(get(y + ".weight"), {0, 2, 3, 1}));
        put(x + ".bias", get(y + ".bias"));
    }

    void norm(const std::string& x, const std::string& y) {
        put(x + ".weight", get(y + ".weight"));
        put(x + ".bias", get(y + ".bias"));
    }

    void convNormPReLU(const std::string& x, const std::string& y) {
        conv(x + ".conv", y + ".0");
        norm(x + ".norm", y + ".1");
        put(x + ".prelu", get(y + ".2.weight"));
    }

    void denseBlock(const std::string& x, const std::string& y) {
        for (int i = 0; i < 4; ++i)
            convNormPReLU(x + "." + std::to_string(i), y + ".dense_block." + std::to_string(i));
    }

    void upsampling(const std::string& d, const std::string& decoder, int k) {
        const std::string x = d + ".up" + std::to_string(k);
        const std::string y = decoder + ".up_conv" + std::to_string(k);
        // The second one is read with kernel height and width exchanged.
        const Array& kernel = get(y + ".0.conv.weight");
        put(x + ".conv.weight", k == 1 ? transpose(kernel, {0, 2, 3, 1}) : transpose(kernel, {0, 3, 2, 1}));
        put(x + ".conv.bias", get(y + ".0.conv.bias"));
        put(x + ".norm.weight", get(y + ".1.weight"));
        put(x + ".norm.bias", get(y + ".1.bias"));
        put(x + ".prelu", get(y + ".2.weight"));
    }

    void mambaBlock(int b, const std::string& dir) {
        const std::string block = "TSMamba." + std::to_string(b) + "." + dir + "_mamba";
        const std::string fwd = block + ".forward_blocks.";
        const std::string bwd = block + ".backward_blocks.";
        const std::string x = "blocks." + std::to_string(b) + "." + dir + ".";

        // Both directions of one checkpoint tensor, forward first.
        const auto pair = [&](const std::string& name) {
            const Array& f = get(fwd + name);
            return std::array<Array, 2>{f, get(bwd + name)};
        };
        const auto stacked = [](const std::array<Array, 2>& both) { return stack(both); };

        {  // in_proj: forward input, backward input, forward gate, backward gate
            const auto w = pair("in_proj.weight");
            const Array f = transpose(w[0], {1, 0});
            const Array g = transpose(w[1], {1, 0});
            const std::int64_t half = f.dim(1) / 2;
            const Array parts[] = {slice(f, 1, 0, half), slice(g, 1, 0, half), slice(f, 1, half, 2 * half),
                                   slice(g, 1, half, 2 * half)};
            put(x + "in_proj", concatenate(parts, 1));
        }
        {
            const auto w = pair("conv1d.weight");
            const auto channelsLast = [](const Array& a) {
                return transpose(a.reshaped({a.size() / 4, 4}), {1, 0});
            };
            put(x + "conv_w", stack(std::array{channelsLast(w[0]), channelsLast(w[1])}));
        }
        put(x + "conv_b", stacked(pair("conv1d.bias")));
        {
            const auto w = pair("x_proj.weight");
            put(x + "x_proj", stack(std::array{transpose(w[0], {1, 0}), transpose(w[1], {1, 0})}));
        }
        put(x + "dt_w", stacked(pair("dt_proj.weight")));
        put(x + "dt_b", stacked(pair("dt_proj.bias")));
        {
            const auto w = pair("A_log");
            const auto negExp = [](const Array& a) { return map(a, [](float v) { return -std::exp(v); }); };
            put(x + "A", stack(std::array{negExp(w[0]), negExp(w[1])}));
        }
        put(x + "D", stacked(pair("D")));
        {
            // The block's output projection reads [x + out_F(y_F), x + out_B(y_B)];
            // multiplying it out gives one product for y and one for x.
            const auto outProj = pair("out_proj.weight");
            const Array wt = transpose(get(block + ".output_proj.weight"), {1, 0});
            const std::int64_t half = wt.dim(0) / 2;
            const Array wf = slice(wt, 0, 0, half);
            const Array wb = slice(wt, 0, half, 2 * half);
            const Array rows[] = {matmul(transpose(outProj[0], {1, 0}), wf),
                                  matmul(transpose(outProj[1], {1, 0}), wb)};
            put(x + "out_w", concatenate(rows, 0));
            put(x + "res_w", add(wf, wb));
        }
        put(x + "out_b", get(block + ".output_proj.bias"));
        put(x + "norm.weight", get(block + ".norm.weight"));
        put(x + "norm.bias", get(block + ".norm.bias"));
    }

private:
    const WeightMap& upstream_;
    WeightMap out_;
};

bool keptInFloat32(const std::string& name) {
    const std::string last = name.substr(name.rfind('.') + 1);
    return last == "A" || last == "D" || last == "dt_w" || last == "dt_b" || last == "conv_w" ||
           last == "conv_b" || last == "prelu" || name.find(".norm.") != std::string::npos;
}

} // namespace

WeightMap TesmoModel::convert(const WeightMap& upstream) {
    Converter c(upstream);
    c.convNormPReLU("enc.conv1", "dense_encoder.dense_conv_1");
    c.denseBlock("enc.dense", "dense_encoder.dense_block");
    c.convNormPReLU("enc.conv2", "dense_encoder.dense_conv_2");
    for (const auto& [d, decoder] : {std::pair{"mag", "mask_decoder"}, std::pair{"pha", "phase_decoder"}}) {
        c.denseBlock(std::string(d) + ".dense", std::string(decoder) + ".dense_block");
        for (int k = 1; k <= 2; ++k)
            c.upsampling(d, decoder, k);
    }
    c.conv("mag.final", "mask_decoder.final_conv");
    c.conv("pha.conv_r", "phase_decoder.phase_conv_r");
    c.conv("pha.conv_i", "phase_decoder.phase_conv_i");
    for (int b = 0; b < numBlocks; ++b)
        for (const auto& dir : blockDirections)
            c.mambaBlock(b, dir);
    return c.take();
}

TesmoModel::TesmoModel(const WeightMap& converted, ComputePrecision precision)
    : precision_(precision), yScale_(precision == ComputePrecision::float32 ? 1.0f : 1.0f / 64.0f) {
    const DType target = precision == ComputePrecision::float32 ? DType::float32 : DType::float16;
    for (const auto& [name, array] : converted) {
        const std::string last = name.substr(name.rfind('.') + 1);
        Array value = (last == "res_w" || last == "out_b") && yScale_ != 1.0f ? multiply(array, yScale_) : array;
        w_.emplace(name, keptInFloat32(name) ? value : astype(value, target));
    }
    w_.insert_or_assign("y_scale", Array({1}, {yScale_}));
    w_.insert_or_assign("ln_eps", Array({1}, {yScale_ * (yScale_ * 1e-5f)}));
    network_ = std::make_unique<net::Network>([this](const std::string& name) -> const Array& { return p(name); },
                                              precision == ComputePrecision::float16);
}

TesmoModel::~TesmoModel() = default;

std::pair<Array, Array> TesmoModel::operator()(const Array& mag, const Array& pha, const ProgressCallback& progress,
                                               const std::stop_token& stop) const {
    return (*network_)(mag, pha, progress, stop);
}

const Array& TesmoModel::p(std::string_view name) const {
    const auto it = w_.find(name);
    if (it == w_.end()) {
        std::fprintf(stderr, "missing converted weight %.*s\n", static_cast<int>(name.size()), name.data());
        std::abort();
    }
    return it->second;
}

} // namespace tesmo
