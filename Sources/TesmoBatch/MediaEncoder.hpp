#pragma once

#include "BatchSettings.hpp"
#include "OutputPlan.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tesmo::MediaEncoder {

// Core Audio layout tags: (number << 16) + channel count.
constexpr std::uint32_t layoutTag(std::uint32_t number, std::uint32_t channels) { return (number << 16) + channels; }
inline constexpr std::uint32_t monoTag = layoutTag(100, 1);
inline constexpr std::uint32_t stereoTag = layoutTag(101, 2);
constexpr std::uint32_t discreteInOrderTag(std::uint32_t channels) { return layoutTag(147, channels); }

// The 32-byte layout record with only the tag set.
std::vector<std::uint8_t> layoutRecord(std::uint32_t tag);

// Entry i is the source channel that belongs at position i of the target
// layout, or -1 when the target's speaker is not found in the source. Both
// records may name their channels by one of the known tags or by a bitmap.
std::vector<int> channelMap(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target, int channels);

struct AACLayout {
    std::uint32_t tag = 0;
    std::vector<int> order;  // written channel i is plane order[i]
    bool operator==(const AACLayout&) const = default;
};

// The tag AAC output carries and the order its channels are written in.
// Fails with BatchError encode beyond 8 channels (or for none).
AACLayout aacLayout(int channels, std::optional<std::span<const std::uint8_t>> source);

// AAC's bit rate in bits per second: 160,000 per channel, at most 320,000.
constexpr std::int64_t aacBitRate(int channels) { return std::min<std::int64_t>(std::int64_t{channels} * 160'000, 320'000); }

// The result's file: the destination folder, the source's name plus the
// suffix and `fileExtension`, with " 2", " 3", … when the name is taken or is
// the source itself. Creates nothing.
std::filesystem::path outputURL(const std::filesystem::path& source, std::string_view fileExtension,
                                const BatchSettings& settings);

// Writes the planes (equal lengths, the first one's length counts) as a new
// file at `destination`, which must not exist. Fails with BatchError encode,
// or CancellationError when `stop` is requested (tested before each block of
// 65,536 frames); a partial file is then left for the caller to remove.
void writeAudio(std::span<const std::vector<float>> planes, double sampleRate, const OutputPlan::Codec& codec,
                std::optional<std::span<const std::uint8_t>> sourceLayout, const std::filesystem::path& destination,
                std::stop_token stop = {});

// Writes a video source's result: every video stream of `source` copied packet
// for packet, then one new AAC track holding the planes (stamped from the
// source audio's start, not clamped), the source's metadata and the audio's
// language kept. The container follows the destination's extension: mp4,
// m4v (iPod), anything else QuickTime. `destination` must not exist. Fails
// with BatchError noAudio, decode or encode, or CancellationError when `stop`
// is requested (tested once per pass); a partial file is then left for the
// caller to remove.
void writeVideo(std::span<const std::vector<float>> planes, double sampleRate,
                std::optional<std::span<const std::uint8_t>> sourceLayout, const std::filesystem::path& source,
                const std::filesystem::path& destination, std::stop_token stop = {});

} // namespace tesmo::MediaEncoder
