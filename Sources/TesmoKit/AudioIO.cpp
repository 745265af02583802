/*
 * Loads audio files as mono clips, changes their sample rate with soxr and writes them as WAV
 * files. FfmpegAudio does the decoding and file writing; the code here turns the decoded channel
 * sum into a mean, holds a resampled clip to its exact length and limits samples for int16. The
 * functions share no state. Loading keeps the file's own rate, so a caller that needs another
 * passes the clip on to `resample`.
 */
#include "AudioIO.hpp"

#include "FfmpegAudio.hpp"
#include "TesmoError.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <soxr.h>
#include <string>

namespace tesmo::AudioIO {

namespace {

// Lets a unique_ptr free the converter on every way out of `resample`, exceptions included.
struct SoxrDeleter {
    void operator()(soxr_t converter) const { soxr_delete(converter); }
};

[[noreturn]] void cannotResample(int from, int target) {
    throw TesmoError::audioIO("Cannot create a resampler " + std::to_string(from) + " -> " + std::to_string(target) +
                              " Hz");
}

} // namespace

AudioClip resample(AudioClip clip, int target) {
    const int from = clip.sampleRate;
    if (from == target)
        return clip;
    // Must come before the length is computed, which divides by `from`.
    if (from <= 0 || target <= 0)
        cannotResample(from, target);

    const std::size_t n = clip.samples.size();
    // 1000 samples from 44100 to 48000 Hz give 1088.4, so 1088.
    const auto expected = static_cast<std::size_t>(std::llround(static_cast<double>(n) * target / from));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    const std::unique_ptr<soxr, SoxrDeleter> converter(
        soxr_create(from, target, 1, &error, &io, &quality, &runtime));
    if (error || !converter)
        cannotResample(from, target);

    // The whole clip, then the converter's tail; output beyond the expected
    // length plus a margin is not needed, since the length rule cuts it.
    std::vector<float> out(expected + 4096);
    // soxr may take only part of the input per call, so both positions advance by what it reports.
    std::size_t fed = 0, total = 0;
    while (!error && fed < n && total < out.size()) {
        std::size_t consumed = 0, produced = 0;
        error = soxr_process(converter.get(), clip.samples.data() + fed, n - fed, &consumed, out.data() + total,
                             out.size() - total, &produced);
        fed += consumed;
        total += produced;
        // A call that neither reads nor writes would repeat forever.
        if (consumed == 0 && produced == 0)
            break;
    }
    while (!error && total < out.size()) {
        std::size_t produced = 0;
        // Null input tells soxr that the signal has ended; it then hands out what it still holds,
        // until a call produces nothing.
        error = soxr_process(converter.get(), nullptr, 0, nullptr, out.data() + total, out.size() - total, &produced);
        if (produced == 0)
            break;
        total += produced;
    }
    if (error)
        throw TesmoError::audioIO(std::string("Resampling failed: ") + error);

    // Drops the unused end of the buffer first, so that the next resize pads a short result with
    // zeros.
    out.resize(total);
    out.resize(expected, 0.0f);  // cut the surplus or pad with zeros
    return {std::move(out), target};
}

LoadedClip load(const std::filesystem::path& path) {
    FfmpegAudio::Decoded decoded = FfmpegAudio::decodeSummed(path);
    const std::string name = path.filename().string();
    if (decoded.unsupportedFormat)
        throw TesmoError::audioIO("Unsupported sample format in " + name);
    if (decoded.sum.empty() || decoded.channels <= 0)
        throw TesmoError::audioIO(name + " contains no audio");
    if (decoded.channels > 1) {
        // `sum` holds the channels added together: 0.5 and 0.25 arrive as 0.75 and become 0.375.
        const float scale = 1.0f / static_cast<float>(decoded.channels);
        for (float& v : decoded.sum)
            v *= scale;
    }
    return {{std::move(decoded.sum), static_cast<int>(decoded.sampleRate)}, decoded.channels};
}

void writeWAV(const AudioClip& clip, const std::filesystem::path& path, WAVEncoding encoding) {
    std::error_code ignored;
    // With an error code, a missing file or a failed removal does not throw, and the write is
    // attempted anyway.
    std::filesystem::remove(path, ignored);
    if (encoding == WAVEncoding::float32) {
        FfmpegAudio::writeWav(path, clip.samples, clip.sampleRate, FfmpegAudio::WavSamples::float32);
        return;
    }
    // The clip is const, so clamping goes into a copy; the float32 branch above passes samples on
    // unclamped.
    std::vector<float> clamped(clip.samples.size());
    std::transform(clip.samples.begin(), clip.samples.end(), clamped.begin(),
                   [](float v) { return v <= -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; });
    FfmpegAudio::writeWav(path, clamped, clip.sampleRate, FfmpegAudio::WavSamples::int16);
}

} // namespace tesmo::AudioIO
