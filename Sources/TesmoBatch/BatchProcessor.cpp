/*
 * Turns one media file into an enhanced one: decode, reduce to the channels to enhance, resample
 * to a rate the engine takes, enhance, resample to the output rate, blend with the source, write
 * to a temporary file and move it into place. The static functions settle rates and channels
 * without touching the worker's state, so an estimate and a real run follow the same rules. The
 * cached engines are the shared state; process holds the mutex around them except while decoding
 * and writing video. Leaving early by an exception still removes the temporary file and leaves the
 * mutex free.
 */
#include "BatchProcessor.hpp"
#include "Uuid.hpp"

#include "AudioIO.hpp"
#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "MP3Encoder.hpp"
#include "MediaDecoder.hpp"
#include "MediaEncoder.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tesmo {

namespace {

// Halves away from zero; a rate that is not finite cannot name a file's rate.
int roundedRate(double rate, const std::filesystem::path& url) {
    // Must come before lround, whose result is unspecified for NaN and infinity; the upper limit
    // keeps the value within int. 44,100.4 passes and becomes 44,100.
    if (!std::isfinite(rate) || rate <= 0 || rate > 1e9)
        throw BatchError::unsupported(url.filename().string());
    return static_cast<int>(std::lround(rate));
}

// Removes the temporary file on every exit; after a successful move there is
// nothing left, and errors are ignored.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        std::error_code ignored;
        // The error_code overload does not throw; an exception leaving a destructor during
        // unwinding would end the program.
        std::filesystem::remove(path_, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Renames `from` to `to` unless `to` is taken (a dangling link included):
// then file_exists, and nothing changes.
std::error_code moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel tests the name and renames in one step, so no other process can put a file there
    // in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // These codes mean that the call or its flag is not supported here, so the fallback gets its
    // turn. Other codes, EEXIST among them, are the answer itself.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return {errno, std::generic_category()};
    // File systems without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0)
        return {errno, std::generic_category()};
    ::unlink(from.c_str());
    // The link has already given the result its final name, so the move counts as done even if the
    // old name could not be removed; TemporaryFile tries that once more.
    return {};
}

// Releases the worker for a wait and takes it back on every exit.
class Unlocked {
public:
    // The lock must be held on entry. Taking it back in the destructor may wait, for example until
    // a running prepare has finished.
    explicit Unlocked(std::unique_lock<std::mutex>& lock) : lock_(lock) { lock_.unlock(); }
    ~Unlocked() { lock_.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    std::unique_lock<std::mutex>& lock_;
};

} // namespace

BatchProcessor::BatchProcessor(std::filesystem::path modelsDirectory) : modelsDirectory_(std::move(modelsDirectory)) {}

std::filesystem::path BatchProcessor::weightsURL(ModelChoice model) const {
    return modelsDirectory_ / std::filesystem::path(std::string(folder(model))) / "model.safetensors";
}

bool BatchProcessor::isAvailable(ModelChoice model) const {
    std::error_code error;
    // An error during the lookup counts as not available instead of throwing.
    return std::filesystem::exists(weightsURL(model), error);
}

void BatchProcessor::prepare(ModelChoice model, std::stop_token stop) {
    // Held for the whole load and warm-up, so a process call for the same model waits and then
    // finds the engine in the cache.
    std::lock_guard lock(mutex_);
    enhancer(model, stop);
}

// Returns the cached engine or loads one. The map owns the engines through unique_ptr and nothing
// here erases an entry, so the reference that process keeps stays valid while the mutex is
// released and prepare adds another model.
SpeechEnhancer& BatchProcessor::enhancer(ModelChoice model, const std::stop_token& stop) {
    if (const auto found = enhancers_.find(model); found != enhancers_.end())
        return *found->second;
    if (!isAvailable(model))
        throw BatchError::missingModel(std::string(folder(model)));
    throwIfCancelled(stop);
    auto made = std::make_unique<SpeechEnhancer>(weightsURL(model));
    // One second of silence, whole and at half precision, before the first file.
    EnhanceOptions warmUp;
    warmUp.precision = ComputePrecision::float16;
    warmUp.segmentation = EnhanceOptions::Segmentation::whole;
    const std::vector<float> silence(16'000, 0.0f);
    made->enhance(silence, 16'000, warmUp, {}, stop);
    // Reached only once the warm-up has returned: a failed or cancelled one frees the new engine,
    // and the next call starts afresh.
    return *enhancers_.emplace(model, std::move(made)).first->second;
}

// Picks the rate the result is written at. Bandwidth extension lifts lower rates to 48,000 and
// leaves 96,000 alone. AAC and MP3 then take the first entry of the ascending MP3 table that is
// not below the wanted rate: 22,000 becomes 22,050, while 96,000 finds none and falls to 48,000.
// Other codecs keep the rate unchanged.
int BatchProcessor::outputRate(const MediaInfo& info, const BatchSettings& settings) {
    int rate = roundedRate(info.sampleRate, info.url);
    if (settings.rate == OutputRate::bandwidthExtension)
        rate = std::max(rate, 48'000);
    const auto codec = OutputPlan::resolve(info, settings).codec;
    if (codec.is<OutputPlan::Codec::AAC>() || codec.is<OutputPlan::Codec::MP3>()) {
        const auto rates = MP3Encoder::sampleRates();
        const auto found = std::find_if(rates.begin(), rates.end(), [&](int r) { return r >= rate; });
        return found == rates.end() ? 48'000 : *found;
    }
    return rate;
}

// Prefers the output rate itself, then half of it for rates above 48,000, which keeps the later
// resampling at a factor of two, then whatever the engine calls nearest. If the engine takes
// 48,000 but not 96,000, an output rate of 96,000 runs at 48,000.
int BatchProcessor::modelRate(int outputRate) {
    const auto& rates = SpeechEnhancer::supportedRates;
    const auto supported = [&](int r) { return std::find(rates.begin(), rates.end(), r) != rates.end(); };
    if (supported(outputRate))
        return outputRate;
    if (outputRate > 48'000 && supported(outputRate / 2))
        return outputRate / 2;
    return SpeechEnhancer::nearestSupportedRate(outputRate);
}

// Estimates the engine's work as channels × seconds × model rate: 60 s of stereo at 48,000 give
// 5,760,000. Dual mono shows only after decoding, so such a file counts with all its channels here
// although process enhances one. A channel count of zero is taken as one.
double BatchProcessor::plannedSamples(const MediaInfo& info, const BatchSettings& settings) {
    const int channels = settings.stereo == StereoChoice::mono ? 1 : std::max(info.channels, 1);
    return static_cast<double>(channels) * info.duration * static_cast<double>(modelRate(outputRate(info, settings)));
}

// Compares the later planes with the first by the energy of the difference. Only the shared length
// counts, so a longer tail is not seen as a difference, and a single plane yields true.
bool BatchProcessor::isDualMono(std::span<const std::vector<float>> planes) {
    const auto& first = planes.front();
    double energy = 0;
    for (const float x : first)
        energy += static_cast<double>(x * x);
    // Allows a millionth of the first plane's energy, or -60 dB: energy 100 permits a difference
    // of 0.0001. The floor leaves a tiny allowance when the first plane is silent.
    const double threshold = std::max(energy, 1e-12) * 1e-6;
    for (const auto& plane : planes.subspan(1)) {
        const std::size_t shared = std::min(plane.size(), first.size());
        double difference = 0;
        for (std::size_t j = 0; j < shared; ++j) {
            const double d = static_cast<double>(plane[j] - first[j]);
            difference += d * d;
        }
        if (difference > threshold)
            return false;
    }
    return true;
}

// Averages the planes, with the first one setting the length: longer planes are cut to it, shorter
// ones add nothing past their end. Samples of 0.6 and 0.2 give 0.4.
std::vector<float> BatchProcessor::mixDown(std::span<const std::vector<float>> planes) {
    std::vector<float> mix = planes.front();
    for (const auto& plane : planes.subspan(1)) {
        const std::size_t shared = std::min(plane.size(), mix.size());
        for (std::size_t j = 0; j < shared; ++j)
            mix[j] += plane[j];
    }
    const float scale = 1.0f / static_cast<float>(planes.size());
    for (float& x : mix)
        x *= scale;
    return mix;
}

ProcessResult BatchProcessor::process(const MediaInfo& info, const BatchSettings& settings, const Progress& progress,
                                      std::stop_token stop) {
    const auto report = [&](Stage stage, double fraction) {
        if (progress)
            progress(stage, fraction);
    };
    std::unique_lock lock(mutex_);
    // Taken once the lock is held, so waiting to enter is not counted, while loading the model is.
    const auto start = std::chrono::steady_clock::now();
    report(Stage::loadingModel, 0);
    // The engine comes before decoding, so missing weights fail before the media file is read.
    SpeechEnhancer& engine = enhancer(settings.model, stop);

    report(Stage::reading, 0);
    DecodedAudio decoded;
    {
        // Leaving this block takes the mutex back, on a throw too, so the engine below is used
        // with the lock held.
        Unlocked released(lock);
        decoded = MediaDecoder::decode(
            info.url, info, [&](double f) { report(Stage::reading, f); }, stop);
    }

    const OutputPlan plan = OutputPlan::resolve(info, settings);
    // The decoder's own rate describes the samples in hand, so resampling starts from it; the rate
    // in info decides only the output.
    const int sourceRate = roundedRate(decoded.sampleRate, info.url);
    const int outRate = outputRate(info, settings);
    const int engineRate = modelRate(outRate);

    std::vector<std::vector<float>> working;
    // The planes are copied, not moved, in these branches: the mixing step needs them again as the
    // dry signal, and their number sets the number of output channels.
    if (decoded.planes.size() == 1)
        working.push_back(decoded.planes.front());
    else if (settings.stereo == StereoChoice::mono || isDualMono(decoded.planes))
        working.push_back(mixDown(decoded.planes));
    else
        working = decoded.planes;

    EnhanceOptions options;
    options.precision = ComputePrecision::float16;
    options.segmentation = settings.speed == SpeedChoice::fast ? EnhanceOptions::Segmentation::fast
                                                               : EnhanceOptions::Segmentation::chunked;

    double enhancedSamples = 0;
    std::vector<std::vector<float>> enhanced;
    // Spreads the progress evenly over the channels: halfway through the second of two, (1 + 0.5)
    // / 2 reports 0.75.
    const double n = static_cast<double>(working.size());
    for (std::size_t i = 0; i < working.size(); ++i) {
        throwIfCancelled(stop);
        AudioClip atModel = AudioIO::resample(AudioClip{std::move(working[i]), sourceRate}, engineRate);
        auto result = engine.enhance(
            atModel.samples, engineRate, options,
            [&](double f) { report(Stage::enhancing, (static_cast<double>(i) + f) / n); }, stop);
        enhancedSamples += static_cast<double>(result.samples.size());
        // From here on the signal is at the output rate, which mixing, saving and the peaks all
        // rely on.
        enhanced.push_back(AudioIO::resample(AudioClip{std::move(result.samples), engineRate}, outRate).samples);
    }
    report(Stage::enhancing, 1);

    // Mixing: every output channel blends the enhanced signal with its own source channel.
    float wet = 1.0f;
    // Limits the strength to 0 through 1: 1.7 leaves wet at 1 and -0.2 gives 0. NaN fails the
    // comparison and so also means full strength.
    if (settings.strength < 1.0)
        wet = static_cast<float>(std::max(settings.strength, 0.0));
    std::vector<std::vector<float>> output(decoded.planes.size());
    for (std::size_t c = 0; c < output.size(); ++c) {
        // One enhanced plane is copied to all output channels, so the mono choice still writes as
        // many channels as the source had. Otherwise the indexes match, because working was a copy
        // of the decoded planes.
        output[c] = enhanced.size() == 1 ? enhanced.front() : enhanced[c];
        if (wet < 1.0f) {
            throwIfCancelled(stop);
            const auto source = AudioIO::resample(AudioClip{decoded.planes[c], sourceRate}, outRate).samples;
            const float dry = 1.0f - wet;
            // Resampled lengths may differ; output samples past the end of the source stay
            // unblended. At strength 0.75, an enhanced 0.4 and a source 0.8 give 0.3 + 0.2 = 0.5.
            const std::size_t shared = std::min(source.size(), output[c].size());
            for (std::size_t j = 0; j < shared; ++j)
                output[c][j] = wet * output[c][j] + dry * source[j];
        }
    }

    report(Stage::saving, 0);
    auto url = save(lock, output, outRate, plan, info, settings, stop);
    report(Stage::saving, 1);

    auto wave = peaks(output, 160);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ProcessResult{std::move(url), plan, std::move(wave), elapsed, enhancedSamples};
}

// Expects the lock to be held and returns with it held. The temporary file lies in the destination
// folder, so the last step is a rename within one folder and a half-written file never bears the
// final name.
std::filesystem::path BatchProcessor::save(std::unique_lock<std::mutex>& lock,
                                           std::span<const std::vector<float>> planes, double sampleRate,
                                           const OutputPlan& plan, const MediaInfo& info,
                                           const BatchSettings& settings, const std::stop_token& stop) {
    // Only the folder of this path is used; the file name is asked for again at the move, when it
    // matters.
    const auto folderOf = MediaEncoder::outputURL(info.url, plan.fileExtension, settings).parent_path();
    std::filesystem::create_directories(folderOf);
    const TemporaryFile temporary(folderOf / (".tesmo-" + randomUUID() + "." + plan.fileExtension));

    // The span borrows the bytes held by info, which outlives both writers.
    const auto layout = info.channelLayout ? std::optional<std::span<const std::uint8_t>>(*info.channelLayout)
                                           : std::nullopt;
    if (plan.isVideo) {
        // The video writer runs with the worker released.
        Unlocked released(lock);
        MediaEncoder::writeVideo(planes, sampleRate, layout, info.url, temporary.path(), stop);
    } else {
        MediaEncoder::writeAudio(planes, sampleRate, plan.codec, layout, temporary.path(), stop);
    }
    // The last point where a stop request counts; after it the finished file is moved into place.
    throwIfCancelled(stop);

    // A file of the first name may have appeared while writing, or appear
    // between the test and the move: the move itself refuses a taken name,
    // and the next free one is tried.
    for (int attempt = 0;; ++attempt) {
        auto finalURL = MediaEncoder::outputURL(info.url, plan.fileExtension, settings);
        const std::error_code moved = moveWithoutReplacing(temporary.path(), finalURL);
        if (!moved)
            return finalURL;
        // Attempts 0 to 100 make 101 tries before a taken name counts as a failure. Other errors
        // end the loop at once.
        if (moved != std::errc::file_exists || attempt == 100)
            throw std::filesystem::filesystem_error("Cannot move the result", temporary.path(), finalURL, moved);
    }
}

} // namespace tesmo
