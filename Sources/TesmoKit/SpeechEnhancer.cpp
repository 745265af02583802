/*
 * Enhances a signal by passing it through analysis, the network and synthesis, either in one run
 * or in overlapping pieces that are weighted, summed and divided by their total weight. The piece
 * count is planned first from the options, the length and a memory estimate. A half-precision
 * piece with a non-finite result goes through the same entry again in single precision. Networks
 * are built on demand from the converted weights and kept in an unguarded map, which is why calls
 * must not overlap.
 */
#include "SpeechEnhancer.hpp"

#include "Safetensors.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace tesmo {

namespace {

using Segmentation = EnhanceOptions::Segmentation;

// What a whole run may hold. Without a GPU there is no recommended working
// set to consult, so the fixed 4 GiB bound applies.
constexpr double wholeRunMemoryLimit = 4294967296.0;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

std::string_view rawValue(Segmentation segmentation) {
    switch (segmentation) {
    case Segmentation::automatic: return "auto";
    case Segmentation::whole: return "whole";
    case Segmentation::chunked: return "chunked";
    case Segmentation::fast: return "fast";
    }
    return {};
}

std::optional<Segmentation> segmentationFromRaw(std::string_view raw) {
    for (const auto segmentation : allSegmentations)
        if (rawValue(segmentation) == raw)
            return segmentation;
    return std::nullopt;
}

SpeechEnhancer::SpeechEnhancer(const std::filesystem::path& weightsURL)
    : converted_(TesmoModel::convert(Safetensors::load(weightsURL))) {}

// The returned reference stays valid when another precision is added later, which enhance relies
// on when it falls back while still holding its first network. If construction throws, the slot
// stays null and the next call tries again.
const TesmoModel& SpeechEnhancer::model(ComputePrecision precision) {
    auto& slot = models_[precision];
    if (!slot)
        slot = std::make_unique<TesmoModel>(converted_, precision);
    return *slot;
}

int SpeechEnhancer::nearestSupportedRate(int rate) {
    int best = supportedRates.front();
    // The strict comparison gives a tie to the earlier, lower rate: 12000 is 4000 away from both
    // 8000 and 16000 and yields 8000.
    for (const int r : supportedRates)
        if (std::abs(static_cast<long>(r) - rate) < std::abs(static_cast<long>(best) - rate))
            best = r;
    return best;
}

std::pair<std::int64_t, std::int64_t> SpeechEnhancer::chunkGeometry(int sampleRate, const EnhanceOptions& options) {
    if (options.segmentation == Segmentation::fast) {
        const auto chunk = static_cast<std::int64_t>(options.fastChunkSeconds * sampleRate);
        const auto cross = std::max<std::int64_t>(1, static_cast<std::int64_t>(options.fastCrossfadeSeconds * sampleRate));
        // The hop is at least 1 in both modes because plannedChunks divides by it. At 16 kHz the
        // defaults give 160000 and 144000 here, and 80000 and 40000 below.
        return {chunk, std::max<std::int64_t>(1, chunk - cross)};
    }
    const auto chunk = static_cast<std::int64_t>(options.chunkSeconds * sampleRate);
    return {chunk, std::max<std::int64_t>(1, static_cast<std::int64_t>(options.chunkHopPortion * static_cast<double>(chunk)))};
}

std::int64_t SpeechEnhancer::plannedChunks(std::int64_t samples, int sampleRate, const EnhanceOptions& options) {
    if (options.segmentation == Segmentation::whole)
        return 1;
    if (options.segmentation == Segmentation::automatic) {
        // Estimated bytes per sample. The 4 GiB bound then allows about 429496 samples in half
        // precision and 286331 in single, so at 48 kHz memory runs out after about 9 s, well
        // before the default 20 s limit.
        const double perSample = options.precision == ComputePrecision::float16 ? 10000.0 : 15000.0;
        if (static_cast<double>(samples) / sampleRate <= options.maxWholeSeconds &&
            static_cast<double>(samples) * perSample <= wholeRunMemoryLimit)
            return 1;
    }
    const auto [chunk, hop] = chunkGeometry(sampleRate, options);
    // One piece, plus as many hops as reach the end: 416000 samples with chunk 80000 and hop 40000
    // give 8.4, rounded up to 9, plus 1 = 10. A signal shorter than the chunk gives 1 or less,
    // raised to 1 below.
    const double pieces = std::ceil(static_cast<double>(samples - chunk) / static_cast<double>(hop)) + 1;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(pieces));
}

std::vector<float> SpeechEnhancer::chunkWindow(std::int64_t chunk, std::int64_t hop, bool fast) {
    std::vector<float> w(static_cast<std::size_t>(std::max<std::int64_t>(chunk, 0)));
    if (fast) {
        // Flat top with sine-squared edges as long as the crossfade.
        const std::int64_t cross = std::max<std::int64_t>(1, chunk - hop);
        // The half-sample offset keeps the outermost weights above zero and makes overlapping
        // edges add up to 1: for a crossfade of 4 they rise as 0.04, 0.31, 0.69, 0.96 while the
        // previous piece falls in mirror image.
        for (std::int64_t i = 0; i < chunk; ++i) {
            const std::int64_t m = std::min(i, chunk - 1 - i);
            const double s = std::sin((static_cast<double>(m) + 0.5) * (std::numbers::pi / 2) / static_cast<double>(cross));
            w[static_cast<std::size_t>(i)] = m < cross ? static_cast<float>(s * s) : 1.0f;
        }
        return w;
    }
    // Periodic Hann with a floor, so every covered sample has weight.
    for (std::int64_t i = 0; i < chunk; ++i) {
        const auto v = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(chunk)));
        w[static_cast<std::size_t>(i)] = v <= 1e-7f ? 1e-7f : v;
    }
    return w;
}

// A NaN or infinity survives every later addition, and opposite infinities make NaN, so one test
// of the total covers all values.
bool SpeechEnhancer::isFinite(const Array& a, const Array& b) {
    double sum = 0;
    for (const Array* x : {&a, &b})
        for (const float v : x->values<float>())
            sum += v;
    return std::isfinite(static_cast<float>(sum));
}

SpeechEnhancer::Result SpeechEnhancer::enhance(std::span<const float> x, int sampleRate, const EnhanceOptions& options,
                                               const ProgressCallback& progress, const std::stop_token& stop) {
    const auto start = std::chrono::steady_clock::now();
    const TesmoModel& net = model(options.precision);
    // The network keeps its maps' memory from piece to piece, and no longer.
    struct Release {
        const TesmoModel& net;
        // As a destructor this also runs when a piece is too short or the run is cancelled.
        ~Release() { net.releaseStorage(); }
    } release{net};
    const SpectralFrontend frontend{STFTConfig(sampleRate)};
    const auto n = static_cast<std::int64_t>(x.size());
    const std::int64_t pieces = plannedChunks(n, sampleRate, options);

    // A half-precision output that is not finite is redone in single precision.
    EnhanceOptions redo = options;
    redo.precision = ComputePrecision::float32;
    // Automatic lets the redo split a piece that fits only in half precision: 320000 samples at 16
    // kHz pass the bound at 10000 bytes each but not at 15000, and become 7 pieces by default. The
    // redo cannot recurse further, since single-precision results are returned untested.
    redo.segmentation = Segmentation::automatic;
    std::int64_t fallbacks = 0;
    const auto run = [&](std::span<const float> piece, const ProgressCallback& report) {
        const auto [mag, pha] = frontend.analyze(piece);
        const auto [amp, phase] = net(mag, pha, report, stop);
        if (options.precision == ComputePrecision::float32 || isFinite(amp, phase))
            return frontend.synthesize(amp, phase, static_cast<std::int64_t>(piece.size()));
        net.releaseStorage();  // the single-precision network needs it now
        Result single = enhance(piece, sampleRate, redo, {}, stop);
        fallbacks += std::max<std::int64_t>(1, single.report.chunks);
        return std::move(single.samples);
    };

    std::vector<float> y;
    if (options.segmentation != Segmentation::chunked && pieces == 1) {
        y = run(x, progress);
    } else {
        const auto [chunk, hop] = chunkGeometry(sampleRate, options);
        const bool fast = options.segmentation == Segmentation::fast;
        const std::vector<float> w = chunkWindow(chunk, hop, fast);
        std::vector<float> acc(static_cast<std::size_t>(n)), wsum(static_cast<std::size_t>(n));
        for (std::int64_t k = 0; k < pieces; ++k) {
            // The last piece ends at the signal's end, except in fast mode.
            const std::int64_t first = fast || k < pieces - 1 ? k * hop : std::max<std::int64_t>(0, n - chunk);
            const std::int64_t end = std::min(first + chunk, n);
            ProgressCallback mapped;
            // Maps a piece's progress onto the whole: halfway through the second of four pieces
            // reports (0.5 + 1) / 4 = 0.375.
            if (progress)
                mapped = [&, k](double p) { progress((p + static_cast<double>(k)) / static_cast<double>(pieces)); };
            const std::vector<float> out = run(x.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)), mapped);
            for (std::size_t j = 0; j < out.size(); ++j) {
                acc[static_cast<std::size_t>(first) + j] += out[j] * w[j];
                wsum[static_cast<std::size_t>(first) + j] += w[j];
            }
        }
        y.resize(static_cast<std::size_t>(n));
        // Dividing by the summed weights keeps the level even where overlap is irregular, as when
        // the last piece is pulled back. It needs a nonzero weight at each sample, hence windows
        // without zeros and a hop no longer than the chunk.
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = acc[i] / wsum[i];
    }

    EnhanceReport report{sampleRate, frontend.config(), pieces, static_cast<double>(n) / sampleRate, 0, fallbacks};
    report.elapsed = secondsSince(start);
    return {std::move(y), report};
}

WeightMap SpeechEnhancer::spectra(std::span<const float> samples, int sampleRate, ComputePrecision precision) {
    const SpectralFrontend frontend{STFTConfig(sampleRate)};
    auto [mag, pha] = frontend.analyze(samples);
    auto [amp, phase] = model(precision)(mag, pha);
    return {{"mag", std::move(mag)}, {"pha", std::move(pha)}, {"amp_g", std::move(amp)}, {"pha_g", std::move(phase)}};
}

} // namespace tesmo
