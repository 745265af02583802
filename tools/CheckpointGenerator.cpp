/*
 * Builds a complete set of model tensors filled with seeded pseudo-random values and writes it as
 * a safetensors file, on request with tensors left out, the mark omitted or the header damaged.
 * One cached list fixes names, shapes and order; generate walks it, picks a value range for each
 * tensor and draws from a single random stream. Because of that shared stream, reordering the list
 * or drawing a different number of values changes the tensors that come later, even with the same
 * seed.
 */
#include "CheckpointGenerator.hpp"

#include "SafetensorsWriter.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string_view>

namespace tesmo::CheckpointGenerator {

namespace {

// Shapes below are built from these sizes, and the fill of A_log also relies on states being the
// length of a row.
constexpr std::int64_t hidden = 64, inner = 256, states = 16, rank = 4, width = 4;

void convNormPReLU(std::vector<Tensor>& t, const std::string& y, Shape kernel) {
    // Must be read before the kernel is moved from on the next line.
    const std::int64_t out = kernel[0];
    t.push_back({y + ".0.weight", std::move(kernel)});
    t.push_back({y + ".0.bias", {out}});
    t.push_back({y + ".1.weight", {out}});
    t.push_back({y + ".1.bias", {out}});
    t.push_back({y + ".2.weight", {out}});
}

// Input channels grow by one hidden width per layer: 64, 128, 192, 256, room for the block's input
// plus the outputs of the layers before.
void denseBlock(std::vector<Tensor>& t, const std::string& y) {
    for (std::int64_t i = 0; i < 4; ++i)
        convNormPReLU(t, y + ".dense_block." + std::to_string(i), {hidden, hidden * (i + 1), 3, 3});
}

std::vector<Tensor> makeList() {
    std::vector<Tensor> t;
    convNormPReLU(t, "dense_encoder.dense_conv_1", {hidden, 2, 1, 1});
    denseBlock(t, "dense_encoder.dense_block");
    convNormPReLU(t, "dense_encoder.dense_conv_2", {hidden, hidden, 1, 3});
    for (const std::string decoder : {"mask_decoder", "phase_decoder"}) {
        denseBlock(t, decoder + ".dense_block");
        for (const std::int64_t k : {1, 2}) {
            const std::string y = decoder + ".up_conv" + std::to_string(k);
            // Gives 128 output channels for k = 1 and 256 for k = 2, while the normalisation and
            // slope tensors after it stay at 64.
            const std::int64_t out = hidden * 2 * k;
            t.push_back({y + ".0.conv.weight", {out, hidden, 1, 3}});
            t.push_back({y + ".0.conv.bias", {out}});
            t.push_back({y + ".1.weight", {hidden}});
            t.push_back({y + ".1.bias", {hidden}});
            t.push_back({y + ".2.weight", {hidden}});
        }
    }
    for (const std::string y : {"mask_decoder.final_conv", "phase_decoder.phase_conv_r", "phase_decoder.phase_conv_i"}) {
        t.push_back({y + ".weight", {1, hidden, 1, 1}});
        t.push_back({y + ".bias", {1}});
    }
    for (int b = 0; b < 30; ++b)
        for (const std::string dir : {"time", "freq"}) {
            const std::string block = "TSMamba." + std::to_string(b) + "." + dir + "_mamba";
            const std::string f = block + ".forward_blocks.", r = block + ".backward_blocks.";
            // Adds the same name and shape to the forward and backward branches. Their values
            // still differ, since each is filled by its own draws.
            const auto both = [&](const std::string& name, Shape shape) {
                t.push_back({f + name, shape});
                t.push_back({r + name, shape});
            };
            both("in_proj.weight", {2 * inner, hidden});
            both("conv1d.weight", {inner, 1, width});
            both("conv1d.bias", {inner});
            // 4 + 2 × 16 = 36 rows.
            both("x_proj.weight", {rank + 2 * states, inner});
            both("dt_proj.weight", {inner, rank});
            both("dt_proj.bias", {inner});
            both("A_log", {inner, states});
            both("D", {inner});
            both("out_proj.weight", {hidden, inner});
            // Takes 128 inputs, the 64 of each direction side by side, back to 64.
            t.push_back({block + ".output_proj.weight", {hidden, 2 * hidden}});
            t.push_back({block + ".output_proj.bias", {hidden}});
            t.push_back({block + ".norm.weight", {hidden}});
            t.push_back({block + ".norm.bias", {hidden}});
        }
    return t;
}

// splitmix64: small, fast, and the same on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // Maps the top 53 bits of z to a fraction from 0 up to but not including 1, then scales it.
    // The unsigned arithmetic is meant to wrap around.
    double uniform(double low, double high) {
        state_ += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        return low + (high - low) * static_cast<double>(z >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t state_;
};

// The length test comes first, since a suffix longer than the string would make the subtraction
// wrap.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Values as a freshly initialised PyTorch module of the same kind would hold.
Array values(const Tensor& t, const Tensor* weightOfBias, Random& random) {
    Array a(t.shape);
    auto v = a.values<float>();
    const auto fill = [&](double low, double high) {
        for (float& x : v)
            x = static_cast<float>(random.uniform(low, high));
    };
    const std::string& n = t.name;
    // The special names are tested before the general rules by shape; otherwise dt_proj.bias, for
    // example, would get the fan-in range.
    if (endsWith(n, "A_log")) {
        // Each row holds log 1 to log 16: index 0 gives 0, index 15 gives log 16, and index 16
        // starts the next row at 0 again.
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(std::log(static_cast<double>(i % states + 1)));
    } else if (endsWith(n, ".D")) {
        std::fill(v.begin(), v.end(), 1.0f);
    } else if (endsWith(n, "dt_proj.bias")) {
        for (float& x : v) {  // softplus⁻¹ of a step size between 0.001 and 0.1
            // Drawn evenly on a log scale, so half of the steps fall below 0.01.
            const double dt = std::exp(random.uniform(std::log(0.001), std::log(0.1)));
            // Equals log(e^dt - 1); a dt of 0.1 gives about -2.25. expm1 keeps the precision that
            // 1 - e^-dt would lose for small steps.
            x = static_cast<float>(dt + std::log(-std::expm1(-dt)));
        }
    } else if (endsWith(n, "dt_proj.weight")) {
        // With a rank of 4 the range is ±0.5.
        fill(-1.0 / std::sqrt(double(rank)), 1.0 / std::sqrt(double(rank)));
    } else if (t.shape.size() == 1 && weightOfBias == nullptr) {
        // Normalisation weights and biases and PReLU slopes.
        if (endsWith(n, ".2.weight"))
            fill(0.2, 0.3);
        else if (endsWith(n, "weight"))
            fill(0.9, 1.1);
        else
            fill(-0.1, 0.1);
    } else {
        // Kernels, projections and their biases: ±1/√fan-in.
        const Shape& w = weightOfBias ? weightOfBias->shape : t.shape;
        std::int64_t fanIn = 1;
        // Skips the first dimension, the outputs. A kernel of {64, 64, 3, 3} has a fan-in of 64 ×
        // 3 × 3 = 576 and so a bound of 1/24.
        for (std::size_t i = 1; i < w.size(); ++i)
            fanIn *= w[i];
        const double bound = 1.0 / std::sqrt(static_cast<double>(fanIn));
        fill(-bound, bound);
    }
    return a;
}

} // namespace

const std::vector<Tensor>& publishedTensors() {
    // Built on first use and kept for the life of the program, so the pointers and string views
    // that generate takes into it stay valid.
    static const std::vector<Tensor> list = makeList();
    return list;
}

WeightMap generate(const Options& options) {
    Random random(options.seed);
    std::map<std::string_view, const Tensor*> byName;
    for (const Tensor& t : publishedTensors())
        byName.emplace(t.name, &t);
    WeightMap tensors;
    for (const Tensor& t : publishedTensors()) {
        // A kernel's bias shares the kernel's fan-in; a normalisation bias has none.
        const Tensor* weight = nullptr;
        if (endsWith(t.name, "bias")) {
            // Swaps the last four letters for "weight". A ".0.bias" finds a kernel with four
            // dimensions and uses it, whereas a ".1.bias" finds a one-dimensional weight and keeps
            // the null.
            const auto it = byName.find(t.name.substr(0, t.name.size() - 4) + "weight");
            if (it != byName.end() && it->second->shape.size() > 1)
                weight = it->second;
        }
        // Values are drawn even for a tensor that is then omitted, so leaving one out does not
        // change the others.
        Array a = values(t, weight, random);
        if (std::find(options.omit.begin(), options.omit.end(), t.name) == options.omit.end())
            tensors.emplace(t.name, std::move(a));
    }
    return tensors;
}

void write(const std::filesystem::path& path, const Options& options) {
    writeSafetensors(path, generate(options), SafetensorsType::f32, !options.unmarked);
    if (options.brokenHeader) {
        // Opening for both reading and writing keeps the contents; output mode alone would
        // truncate the file just written.
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        // A safetensors file begins with an 8-byte header length. Skipping it leaves the length
        // valid and overwrites the first 10 bytes of the JSON, so it is the header text that no
        // longer parses.
        file.seekp(8);
        file.write("\x01\xff#garbage", 10);
    }
}

} // namespace tesmo::CheckpointGenerator
