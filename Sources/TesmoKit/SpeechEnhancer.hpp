#pragma once

#include "Array.hpp"
#include "ComputePrecision.hpp"
#include "SpectralFrontend.hpp"
#include "TesmoModel.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

namespace tesmo {

// How the engine processes a signal.
struct EnhanceOptions {
    enum class Segmentation { automatic, whole, chunked, fast };

    ComputePrecision precision = ComputePrecision::float16;
    Segmentation segmentation = Segmentation::automatic;
    double maxWholeSeconds = 20;
    double chunkSeconds = 5;
    double chunkHopPortion = 0.5;
    double fastChunkSeconds = 10;
    double fastCrossfadeSeconds = 1.0;

    bool operator==(const EnhanceOptions&) const = default;
};

inline constexpr std::array allSegmentations{EnhanceOptions::Segmentation::automatic, EnhanceOptions::Segmentation::whole,
                                      EnhanceOptions::Segmentation::chunked, EnhanceOptions::Segmentation::fast};
// "auto", "whole", "chunked", "fast" ("auto" is a C++ keyword, hence the case's name).
std::string_view rawValue(EnhanceOptions::Segmentation segmentation);
std::optional<EnhanceOptions::Segmentation> segmentationFromRaw(std::string_view raw);

// What one enhancement did.
struct EnhanceReport {
    int sampleRate = 0;
    STFTConfig stft;
    std::int64_t chunks = 0;
    double seconds = 0;
    double elapsed = 0;
    std::int64_t float32Fallbacks = 0;

    double realTimeFactor() const { return elapsed / (seconds <= 1e-9 ? 1e-9 : seconds); }
    bool operator==(const EnhanceReport&) const = default;
};

// The engine's entry: one weight file, turning mono signals into their
// enhanced versions. Calls must come one at a time.
class SpeechEnhancer {
public:
    static constexpr std::array supportedRates{8000, 16000, 22050, 24000, 32000, 44100, 48000};

    // Loads and converts the weight file; fails with the loader's error or
    // TesmoError::missingWeight.
    explicit SpeechEnhancer(const std::filesystem::path& weightsURL);
    SpeechEnhancer(const SpeechEnhancer&) = delete;
    SpeechEnhancer& operator=(const SpeechEnhancer&) = delete;

    struct Result {
        std::vector<float> samples;
        EnhanceReport report;
    };

    // The enhanced signal, as many samples as given. Throws
    // TesmoError::audioTooShort for a piece the analysis refuses, and
    // CancellationError when `stop` is requested while the network runs.
    Result enhance(std::span<const float> samples, int sampleRate, const EnhanceOptions& options = {},
                   const ProgressCallback& progress = {}, const std::stop_token& stop = {});

    // The network of a precision, made on first use.
    const TesmoModel& model(ComputePrecision precision);

    // The analysis and the network's outputs for the whole signal, untested:
    // "mag", "pha", "amp_g", "pha_g".
    WeightMap spectra(std::span<const float> samples, int sampleRate, ComputePrecision precision);

    static int nearestSupportedRate(int rate);
    // (chunk, hop) in samples.
    static std::pair<std::int64_t, std::int64_t> chunkGeometry(int sampleRate, const EnhanceOptions& options);
    static std::int64_t plannedChunks(std::int64_t samples, int sampleRate, const EnhanceOptions& options);
    static std::vector<float> chunkWindow(std::int64_t chunk, std::int64_t hop, bool fast);
    // True when the combined sum of both arrays is a finite float.
    static bool isFinite(const Array& a, const Array& b);

    const WeightMap& converted() const { return converted_; }

private:
    WeightMap converted_;
    std::map<ComputePrecision, std::unique_ptr<TesmoModel>> models_;
};

} // namespace tesmo
