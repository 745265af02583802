#pragma once

#include "MediaLayer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tesmo {

// What is known of one media file before it is processed.
struct MediaInfo {
    enum class Kind { audio, video };

    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };

    std::filesystem::path url;
    Kind kind = Kind::audio;
    double duration = 0;    // seconds; 0 when the file states no finite length
    double sampleRate = 0;  // of the first audio track
    int channels = 0;
    std::string codec;
    bool isLossless = false;
    int bitsPerSample = 0;  // 0 for compressed formats
    bool isFloat = false;
    std::optional<std::vector<std::uint8_t>> channelLayout;
    std::optional<Size> videoSize;  // as displayed; videos only

    bool operator==(const MediaInfo&) const = default;

    // The extension, upper-cased (the file card's badge).
    std::string container() const;

    // Whether a file enters the queue, judged by its extension alone (the
    // file is not read, so a folder named like a media file passes too).
    // The one rule for every caller.
    static bool isCandidate(const std::filesystem::path& url);
    // Fails with BatchError unsupported, noAudio or decode; a file the system
    // cannot reach fails with std::filesystem::filesystem_error. Synchronous:
    // callers run it off their own thread.
    static MediaInfo probe(const std::filesystem::path& url);
    // The largest magnitude per bin over the whole first audio track, read as
    // a stream. Reader failures and CancellationError pass through.
    static std::vector<float> waveform(const MediaInfo& info, int bins, std::stop_token stop = {});
    // The first video track's picture at a tenth of the duration, turned for
    // display and fitting maxPixels × maxPixels; none when that fails.
    static std::optional<media::Image> thumbnail(const std::filesystem::path& url, double maxPixels);
    // Display name and losslessness of a four-character audio format identifier.
    // (Named apart from the field `codec`, which C++ cannot share a name with.)
    static std::pair<std::string, bool> codecForFormat(std::uint32_t formatID);
};

// The largest magnitude in each of `bins` equal stretches of the planes.
std::vector<float> peaks(std::span<const std::vector<float>> planes, int bins);

} // namespace tesmo
