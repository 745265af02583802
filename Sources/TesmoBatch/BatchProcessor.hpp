#pragma once

#include "BatchSettings.hpp"
#include "MediaInfo.hpp"
#include "OutputPlan.hpp"
#include "SpeechEnhancer.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <vector>

namespace tesmo {

// The stages of one file's processing, in the order they pass.
enum class Stage { loadingModel, reading, enhancing, saving };

struct ProcessResult {
    std::filesystem::path output;
    OutputPlan plan;
    std::vector<float> peaks;  // 160 bins of the written planes
    double elapsed = 0;        // seconds
    double enhancedSamples = 0;  // at the model rate, over the working channels

    bool operator==(const ProcessResult&) const = default;
};

// The pipeline's single worker. Its own operations run one at a time under a
// mutex; decoding and video writing release it so `prepare` may run meanwhile.
// `isAvailable` and the static functions may be called from any thread.
class BatchProcessor {
public:
    // Called from any thread (the decoder's included); must not block.
    using Progress = std::function<void(Stage stage, double fraction)>;

    explicit BatchProcessor(std::filesystem::path modelsDirectory);
    BatchProcessor(const BatchProcessor&) = delete;
    BatchProcessor& operator=(const BatchProcessor&) = delete;

    const std::filesystem::path& modelsDirectory() const { return modelsDirectory_; }

    std::filesystem::path weightsURL(ModelChoice model) const;
    bool isAvailable(ModelChoice model) const;
    // Loads and warms up the model unless cached. Fails with BatchError
    // missingModel, the engine's error, or CancellationError (the warm-up
    // stops within a band of the network; nothing is cached then).
    void prepare(ModelChoice model, std::stop_token stop = {});

    // Decodes, enhances, mixes and writes one file. Failures pass through
    // unchanged (CancellationError included); the final move's failure is a
    // std::filesystem::filesystem_error.
    ProcessResult process(const MediaInfo& info, const BatchSettings& settings, const Progress& progress = {},
                          std::stop_token stop = {});

    static int outputRate(const MediaInfo& info, const BatchSettings& settings);
    static int modelRate(int outputRate);
    static double plannedSamples(const MediaInfo& info, const BatchSettings& settings);
    // Planes: at least one.
    static bool isDualMono(std::span<const std::vector<float>> planes);
    static std::vector<float> mixDown(std::span<const std::vector<float>> planes);

private:
    SpeechEnhancer& enhancer(ModelChoice model, const std::stop_token& stop);  // with mutex_ held
    std::filesystem::path save(std::unique_lock<std::mutex>& lock, std::span<const std::vector<float>> planes,
                               double sampleRate, const OutputPlan& plan, const MediaInfo& info,
                               const BatchSettings& settings, const std::stop_token& stop);

    const std::filesystem::path modelsDirectory_;
    std::mutex mutex_;
    std::map<ModelChoice, std::unique_ptr<SpeechEnhancer>> enhancers_;
};

} // namespace tesmo
