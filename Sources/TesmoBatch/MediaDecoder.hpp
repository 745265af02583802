#pragma once

#include "MediaInfo.hpp"

#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <vector>

namespace tesmo {

// A file's first audio track as one array of samples per channel.
struct DecodedAudio {
    std::vector<std::vector<float>> planes;  // in the track's channel order
    double sampleRate = 0;

    bool operator==(const DecodedAudio&) const = default;
    std::size_t frames() const { return planes.empty() ? 0 : planes.front().size(); }
    double seconds() const { return sampleRate > 0 ? static_cast<double>(frames()) / sampleRate : 0; }
};

namespace PCMReader {

// body(samples, frames, channels): frames × channels interleaved samples,
// valid only during the call.
using Body = std::function<void(std::span<const float> samples, int frames, int channels)>;

// Streams the first audio track as interleaved 32-bit floats at its own rate
// and channel count. Fails with BatchError noAudio (no audio track) or decode
// (the reader's message), CancellationError when `stop` is requested (tested
// once per buffer), or whatever body throws.
void read(const std::filesystem::path& url, const Body& body, std::stop_token stop = {});

} // namespace PCMReader

namespace MediaDecoder {

using Progress = std::function<void(double fraction)>;

// Collects the first audio track into planes. Beyond PCMReader's failures:
// BatchError noAudio when no frame decodes, tooShort under a tenth of a second.
// Synchronous; the caller runs it on a pool thread, where progress is called.
DecodedAudio decode(const std::filesystem::path& url, const MediaInfo& info, const Progress& progress = {},
                    std::stop_token stop = {});

} // namespace MediaDecoder

} // namespace tesmo
