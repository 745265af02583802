#include "TesmoModel.hpp"

#include "ArrayOps.hpp"
#include "Network.hpp"
#include "TesmoError.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tesmo {

namespace {

const std::string blockDirections[] = {"time", "freq"};

constexpr std::int64_t hidden = 64, inner = 256, states = 16, stepRank = 4, convWidth = 4;

// One extent of the shape a checkpoint tensor must have: a fixed size, or one
// that the file chooses (a kernel size, a final layer's channel count), which
// may be anything from 1 up and is shown by its symbol.
struct Extent {
    constexpr Extent(std::int64_t fixed) : size(fixed) {}
    constexpr Extent(const char* free) : symbol(free) {}
    std::int64_t size = 0;
    const char* symbol = nullptr;
};
using Expected = std::initializer_list<Extent>;

bool matches(Expected expected, const Shape& shape) {
    if (shape.size() != expected.size())
        return false;
    std::size_t i = 0;
    for (const Extent& e : expected) {
        if (e.symbol ? shape[i] < 1 : shape[i] != e.size)
            return false;
        ++i;
    }
    return true;
}

// The expected shape, with the file's own choices filled in where it made one.
std::string describe(Expected expected, const Shape& shape) {
    const bool sameRank = shape.size() == expected.size();
    std::string text = "[";
    std::size_t i = 0;
    for (const Extent& e : expected) {
        text += i ? ", " : "";
        if (!e.symbol)
            text += std::to_string(e.size);
        else if (sameRank && shape[i] >= 1)
            text += std::to_string(shape[i]);
        else
            text += e.symbol;
        ++i;
    }
    return text + "]";
}

bool allFinite(const Array& a) {
    const Array widened = a.dtype() == DType::float32 ? a : astype(a, DType::float32);
    const auto values = widened.values<float>();
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Writes converted names under one prefix from checkpoint names under another,
// stopping at the first checkpoint tensor that is missing or that the network
// cannot use: a shape other than its own would overrun the kernels' buffers or
// compute nonsense, and one NaN makes every output NaN.
class Converter {
public:
    explicit Converter(const WeightMap& upstream) : upstream_(upstream) {}

    WeightMap take() { return std::move(out_); }

    const Array& get(const std::string& name, Expected expected) const {
        const auto it = upstream_.find(name);
        if (it == upstream_.end())
            throw TesmoError::missingWeight(name);
        const Array& a = it->second;
        if (!matches(expected, a.shape()))
            throw TesmoError::malformedWeight(
                name, "of shape " + tesmo::describe(a.shape()) + ", expected " + describe(expected, a.shape()));
        if (!allFinite(a))
            throw TesmoError::malformedWeight(name, "holding NaN or infinite values");
        return a;
    }

    void put(const std::string& name, Array value) { out_.insert_or_assign(name, std::move(value)); }

    // A kernel [out, in, kh, kw] and its bias [out].
    void conv(const std::string& x, const std::string& y, Extent out, std::int64_t in) {
        const Array& kernel = get(y + ".weight", {out, in, "kh", "kw"});
        put(x + ".weight", transpose(kernel, {0, 2, 3, 1}));
        put(x + ".bias", get(y + ".bias", {kernel.dim(0)}));
    }

    // Instance normalisation and PReLU over the 64 channels.
    void normPReLU(const std::string& x, const std::string& norm, const std::string& prelu) {
        put(x + ".norm.weight", get(norm + ".weight", {hidden}));
        put(x + ".norm.bias", get(norm + ".bias", {hidden}));
        put(x + ".prelu", get(prelu, {hidden}));
    }

    void convNormPReLU(const std::string& x, const std::string& y, std::int64_t in) {
        conv(x + ".conv", y + ".0", hidden, in);
        normPReLU(x, y + ".1", y + ".2.weight");
    }

    void denseBlock(const std::string& x, const std::string& y) {
        for (int i = 0; i < 4; ++i) {
            const std::string xi = x + "." + std::to_string(i);
            const std::string yi = y + ".dense_block." + std::to_string(i);
            // The dilations' paddings keep the map's size only with 3 x 3 kernels.
            const Array& kernel = get(yi + ".0.weight", {hidden, hidden * (i + 1), 3, 3});
            put(xi + ".conv.weight", transpose(kernel, {0, 2, 3, 1}));
            put(xi + ".conv.bias", get(yi + ".0.bias", {hidden}));
            normPReLU(xi, yi + ".1", yi + ".2.weight");
        }
    }

    void upsampling(const std::string& d, const std::string& decoder, int k) {
        const std::string x = d + ".up" + std::to_string(k);
        const std::string y = decoder + ".up_conv" + std::to_string(k);
        // 2 x 64 channels become two bins, 4 x 64 four frames. The second
        // kernel is read with its height and width exchanged.
        const std::int64_t out = hidden * 2 * k;
        const Array& kernel = get(y + ".0.conv.weight", {out, hidden, "kh", "kw"});
        put(x + ".conv.weight", k == 1 ? transpose(kernel, {0, 2, 3, 1}) : transpose(kernel, {0, 3, 2, 1}));
        put(x + ".conv.bias", get(y + ".0.conv.bias", {out}));
        normPReLU(x, y + ".1", y + ".2.weight");
    }

    // The decoders' outputs are cropped to the input's frames and bins, so the
    // kernel sizes the file chose must give back at least that many, for any
    // input. Sizes repeat with the strides (4 frames, 2 bins), so four frame
    // counts and two bin counts stand for every long enough input.
    void checkCoverage() const {
        // (height, width) of a kernel as the engine reads it.
        const auto size = [&](const std::string& name, bool exchanged = false) {
            const Shape& s = upstream_.at(name).shape();
            return exchanged ? std::pair{s[3], s[2]} : std::pair{s[2], s[3]};
        };
        const auto [h1, w1] = size("dense_encoder.dense_conv_1.0.weight");
        const auto [h2, w2] = size("dense_encoder.dense_conv_2.0.weight");
        const auto floorDiv = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        const std::pair<const char*, const char*> outputs[] = {{"mask_decoder", "mask_decoder.final_conv.weight"},
                                                               {"phase_decoder", "phase_decoder.phase_conv_r.weight"},
                                                               {"phase_decoder", "phase_decoder.phase_conv_i.weight"}};
        for (const auto& [decoder, last] : outputs) {
            const auto [hu, wu] = size(std::string(decoder) + ".up_conv1.0.conv.weight");
            const auto [hv, wv] = size(std::string(decoder) + ".up_conv2.0.conv.weight", true);
            const auto [ho, wo] = size(last);
            bool covers = true;
            for (std::int64_t t = 4096; t < 4100; ++t) {
                // Padded by 2 at the end; stride 4; upsampled by 4 after a padding of 1 on both sides.
                const std::int64_t reduced = floorDiv(t + 3 - h1 - h2, 4) + 1;
                covers = covers && reduced - hu + 1 >= 1 && ((reduced - hu + 1) + 3 - hv) * 4 - ho + 1 >= t;
            }
            for (std::int64_t f = 4096; f < 4098; ++f) {
                // Padded by 2 at the end; stride 2; upsampled by 2 after a padding of 1 on both sides.
                const std::int64_t reduced = floorDiv(f + 3 - w1 - w2, 2) + 1;
                covers = covers && (reduced + 3 - wu) * 2 - wv + 1 - wo + 1 >= f;
            }
            if (!covers)
                throw TesmoError::malformedWeight(last, "of shape " + tesmo::describe(upstream_.at(last).shape()) +
                                                            ", where the kernel sizes leave the network's output "
                                                            "smaller than its input");
        }
    }

    void mambaBlock(int b, const std::string& dir) {
        const std::string block = "TSMamba." + std::to_string(b) + "." + dir + "_mamba";
        const std::string fwd = block + ".forward_blocks.";
        const std::string bwd = block + ".backward_blocks.";
        const std::string x = "blocks." + std::to_string(b) + "." + dir + ".";

        // Both directions of one checkpoint tensor, forward first.
        const auto pair = [&](const std::string& name, Expected expected) {
            const Array& f = get(fwd + name, expected);
            return std::array<Array, 2>{f, get(bwd + name, expected)};
        };
        const auto stacked = [](const std::array<Array, 2>& both) { return stack(both); };

        {  // in_proj: forward input, backward input, forward gate, backward gate
            const auto w = pair("in_proj.weight", {2 * inner, hidden});
            const Array f = transpose(w[0], {1, 0});
            const Array g = transpose(w[1], {1, 0});
            const Array parts[] = {slice(f, 1, 0, inner), slice(g, 1, 0, inner), slice(f, 1, inner, 2 * inner),
                                   slice(g, 1, inner, 2 * inner)};
            put(x + "in_proj", concatenate(parts, 1));
        }
        {
            const auto w = pair("conv1d.weight", {inner, 1, convWidth});
            const auto channelsLast = [](const Array& a) { return transpose(a.reshaped({inner, convWidth}), {1, 0}); };
            put(x + "conv_w", stack(std::array{channelsLast(w[0]), channelsLast(w[1])}));
        }
        put(x + "conv_b", stacked(pair("conv1d.bias", {inner})));
        {
            const auto w = pair("x_proj.weight", {stepRank + 2 * states, inner});
            put(x + "x_proj", stack(std::array{transpose(w[0], {1, 0}), transpose(w[1], {1, 0})}));
        }
        put(x + "dt_w", stacked(pair("dt_proj.weight", {inner, stepRank})));
        put(x + "dt_b", stacked(pair("dt_proj.bias", {inner})));
        {
            const auto w = pair("A_log", {inner, states});
            const auto negExp = [](const Array& a) { return map(a, [](float v) { return -std::exp(v); }); };
            put(x + "A", stack(std::array{negExp(w[0]), negExp(w[1])}));
        }
        put(x + "D", stacked(pair("D", {inner})));
        {
            // The block's output projection reads [x + out_F(y_F), x + out_B(y_B)];
            // multiplying it out gives one product for y and one for x.
            const auto outProj = pair("out_proj.weight", {hidden, inner});
            const Array wt = transpose(get(block + ".output_proj.weight", {hidden, 2 * hidden}), {1, 0});
            const Array wf = slice(wt, 0, 0, hidden);
            const Array wb = slice(wt, 0, hidden, 2 * hidden);
            const Array rows[] = {matmul(transpose(outProj[0], {1, 0}), wf),
                                  matmul(transpose(outProj[1], {1, 0}), wb)};
            put(x + "out_w", concatenate(rows, 0));
            put(x + "res_w", add(wf, wb));
        }
        put(x + "out_b", get(block + ".output_proj.bias", {hidden}));
        put(x + "norm.weight", get(block + ".norm.weight", {hidden}));
        put(x + "norm.bias", get(block + ".norm.bias", {hidden}));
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
    c.convNormPReLU("enc.conv1", "dense_encoder.dense_conv_1", 2);  // magnitude and phase
    c.denseBlock("enc.dense", "dense_encoder.dense_block");
    c.convNormPReLU("enc.conv2", "dense_encoder.dense_conv_2", hidden);
    for (const auto& [d, decoder] : {std::pair{"mag", "mask_decoder"}, std::pair{"pha", "phase_decoder"}}) {
        c.denseBlock(std::string(d) + ".dense", std::string(decoder) + ".dense_block");
        for (int k = 1; k <= 2; ++k)
            c.upsampling(d, decoder, k);
    }
    // Channel 0 of these is used; the file chooses how many there are.
    c.conv("mag.final", "mask_decoder.final_conv", "c", hidden);
    c.conv("pha.conv_r", "phase_decoder.phase_conv_r", "c", hidden);
    c.conv("pha.conv_i", "phase_decoder.phase_conv_i", "c", hidden);
    c.checkCoverage();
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
                                               const std::stop_token& stop, StageTimes* times) const {
    return (*network_)(mag, pha, progress, stop, times);
}

const Array& TesmoModel::p(std::string_view name) const {
    const auto it = w_.find(name);
    if (it == w_.end()) {
        std::fprintf(stderr, "missing converted weight %.*s\n", static_cast<int>(name.size()), name.data());
        std::abort();
    }
    return it->second;
}

void TesmoModel::releaseStorage() const { network_->releaseStorage(); }

} // namespace tesmo
