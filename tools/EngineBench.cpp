// Measures the network on a checkpoint: for 10 s of audio at 16 kHz and at
// 48 kHz, in both precisions, the time taken, the real-time factor, the
// arithmetic rate and the peak memory, against a roofline made of this
// machine's own matrix-product and exp rates measured in the same run.
// Then the whole enhancer as the application runs it (half precision, fast
// and chunked pieces) on a longer signal, with the share of its time spent
// outside the network (transforms, overlap-add, finiteness test).
//   tesmo-bench MODEL.safetensors [SECONDS [ENHANCER_SECONDS]]
#include "Dnnl.hpp"
#include "Kernels.hpp"
#include "Safetensors.hpp"
#include "SpeechEnhancer.hpp"
#include "TesmoModel.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Peak resident memory since the last reset, in bytes.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMemory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) * 1024.0;
    return 0;
}

// Multiply-adds and exponentials (logarithms counted as exps) of one forward
// pass over a [frames, bins] spectrogram, from the weights' kernel sizes.
struct Work {
    double macs = 0, exps = 0;
};

Work networkWork(const tesmo::WeightMap& w, std::int64_t frames, std::int64_t bins) {
    Work work;
    const auto conv = [&](const std::string& name, std::int64_t outH, std::int64_t outW) {
        const auto& s = w.at(name + ".weight").shape();
        work.macs += double(outH) * outW * s[0] * s[1] * s[2] * s[3];
    };
    const auto dense = [&](const std::string& prefix, std::int64_t h, std::int64_t wd) {
        for (int i = 0; i < 4; ++i)
            conv(prefix + "." + std::to_string(i) + ".conv", h, wd);
    };
    const std::int64_t h0 = frames + 2, w0 = bins + 2;
    const auto& k1 = w.at("enc.conv1.conv.weight").shape();
    const std::int64_t h1 = h0 - k1[1] + 1, w1 = w0 - k1[2] + 1;
    conv("enc.conv1.conv", h1, w1);
    dense("enc.dense", h1, w1);
    const auto& k2 = w.at("enc.conv2.conv.weight").shape();
    const std::int64_t t = (h1 - k2[1]) / 4 + 1, f = (w1 - k2[2]) / 2 + 1;
    conv("enc.conv2.conv", t, f);

    const double rows = double(t) * f;
    // Products, the width-4 convolution, and the scan's three per state update.
    const double perRow = 64.0 * 1024 + 2 * 256 * 36 + 64 * 64 + 512 * 64 + 512 * 4 + 512 * 16 * 3;
    work.macs += 60 * rows * perRow;
    // 16 state decays, softplus (exp and log), the SiLU and the gate per channel.
    work.exps += 60 * rows * 512 * 20;

    for (const std::string d : {"mag", "pha"}) {
        dense(d + ".dense", t, f);
        conv(d + ".up1.conv", t, f);
        conv(d + ".up2.conv", t, 2 * f);
    }
    conv("mag.final", 4 * t, 2 * f);
    conv("pha.conv_r", 4 * t, 2 * f);
    conv("pha.conv_i", 4 * t, 2 * f);
    return work;
}

std::vector<float> randomValues(std::size_t n, float low, float high) {
    std::mt19937 engine(1);
    std::uniform_real_distribution<float> dist(low, high);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(engine);
    return v;
}

// Multiply-adds per second of a large float32 product.
double productRate() {
    const std::int64_t n = 2048;
    const auto a = randomValues(std::size_t(n * n), -1, 1);
    const tesmo::Dnnl::MatMul product(tesmo::Array({n, n}, randomValues(std::size_t(n * n), -1, 1)));
    std::vector<float> c(std::size_t(n * n));
    product(a.data(), n, c.data());
    const auto start = Clock::now();
    const int repeats = 5;
    for (int i = 0; i < repeats; ++i)
        product(a.data(), n, c.data());
    return repeats * double(n) * n * n / secondsSince(start);
}

// Exponentials per second through the kernels' vectorised exp on all threads.
double expRate() {
    auto v = randomValues(std::size_t(1) << 24, -20, 0);
    tesmo::Kernels::exponentials(v.data(), std::int64_t(v.size()));
    const auto start = Clock::now();
    const int repeats = 10;
    for (int i = 0; i < repeats; ++i)
        tesmo::Kernels::exponentials(v.data(), std::int64_t(v.size()));
    return repeats * double(v.size()) / secondsSince(start);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s MODEL.safetensors [SECONDS [ENHANCER_SECONDS]]\n", argv[0]);
        return 2;
    }
    try {
        const double audioSeconds = argc >= 3 ? std::stod(argv[2]) : 10.0;
        const double enhancerSeconds = argc >= 4 ? std::stod(argv[3]) : 60.0;
        auto start = Clock::now();
        const tesmo::WeightMap converted = tesmo::TesmoModel::convert(tesmo::Safetensors::load(argv[1]));
        std::printf("checkpoint loaded and converted in %.2f s (%zu arrays)\n", secondsSince(start), converted.size());

        const double macRate = productRate();
        const double exps = expRate();
        std::printf("machine: matrix product %.0f GFLOP/s, exp %.2f G/s\n\n", 2 * macRate / 1e9, exps / 1e9);
        std::printf("%-6s %-8s %8s %7s %8s %10s %9s %9s %6s\n", "rate", "network", "frames", "taken", "RTF", "GFLOP/s",
                    "peak MB", "roofline", "ratio");

        for (const int rate : {16000, 48000}) {
            const std::int64_t hop = rate / 200 + (rate / 200) % 2;
            const std::int64_t nfft = rate * 320 / 8000 + (rate * 320 / 8000) % 2;
            const std::int64_t frames = std::int64_t(audioSeconds * rate) / hop + 1, bins = nfft / 2 + 1;
            const tesmo::Array mag({frames, bins}, randomValues(std::size_t(frames * bins), 0, 3));
            const tesmo::Array pha({frames, bins}, randomValues(std::size_t(frames * bins), -3.14f, 3.14f));
            const Work work = networkWork(converted, frames, bins);
            const double roofline = work.macs / macRate + work.exps / exps;

            for (const auto precision : tesmo::allComputePrecisions) {
                const tesmo::TesmoModel model(converted, precision);
                model(mag, pha);  // first run builds the primitives for these shapes
                resetPeakMemory();
                start = Clock::now();
                model(mag, pha);
                const double taken = secondsSince(start);
                std::printf("%-6d %-8s %8lld %6.2fs %8.3f %10.1f %9.0f %8.2fs %6.2f\n", rate,
                            std::string(tesmo::rawValue(precision)).c_str(), static_cast<long long>(frames), taken,
                            taken / audioSeconds, 2 * work.macs / taken / 1e9, peakMemory() / 1e6, roofline,
                            roofline / taken);
            }
        }
        std::fflush(stdout);
        // No enhancer seconds: the network table alone.
        if (!(enhancerSeconds > 0))
            return 0;
        std::printf("\nenhancer, float16, %.0f s of audio\n", enhancerSeconds);
        std::printf("%-6s %-8s %7s %8s %8s %9s %9s\n", "rate", "pieces", "count", "taken", "RTF", "peak MB", "outside");
        tesmo::SpeechEnhancer enhancer(argv[1]);
        for (const int rate : {16000, 48000}) {
            const auto samples = randomValues(std::size_t(enhancerSeconds * rate), -0.3f, 0.3f);
            for (const auto segmentation : {tesmo::EnhanceOptions::Segmentation::fast,
                                            tesmo::EnhanceOptions::Segmentation::chunked}) {
                tesmo::EnhanceOptions options;
                options.segmentation = segmentation;
                enhancer.enhance(std::span(samples).first(std::size_t(rate)), rate, options);  // warm up
                resetPeakMemory();
                const auto result = enhancer.enhance(samples, rate, options);
                const double peak = peakMemory();
                // The work around the network, done again on pieces of the same
                // lengths: analysis, synthesis and the finiteness sum.
                const auto [chunk, hop] = tesmo::SpeechEnhancer::chunkGeometry(rate, options);
                const tesmo::SpectralFrontend frontend{tesmo::STFTConfig(rate)};
                start = Clock::now();
                for (std::int64_t k = 0; k < result.report.chunks; ++k) {
                    const auto piece = std::span(samples).first(std::size_t(std::min<std::int64_t>(chunk, samples.size())));
                    const auto [mag, pha] = frontend.analyze(piece);
                    tesmo::SpeechEnhancer::isFinite(mag, pha);
                    frontend.synthesize(mag, pha, std::int64_t(piece.size()));
                }
                const double outside = secondsSince(start) / result.report.elapsed;
                std::printf("%-6d %-8s %7lld %7.2fs %8.3f %9.0f %8.1f%%\n", rate,
                            std::string(tesmo::rawValue(segmentation)).c_str(),
                            static_cast<long long>(result.report.chunks), result.report.elapsed,
                            result.report.realTimeFactor(), peak / 1e6, 100 * outside);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
