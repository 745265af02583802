#pragma once

// Shared by the audio and the video writers; not part of the public interface.

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tesmo::MediaEncoder {

// Where the planes go for FFmpeg's AAC encoder: the native channel mask of the
// speakers the AAC tag names, and for each native index the plane it takes.
// FFmpeg's encoder puts the speakers into AAC's bitstream order itself.
struct AACPlacement {
    std::uint64_t mask = 0;
    std::vector<int> planeAt;
};
// Fails as aacLayout does for channel counts outside 1 … 8.
AACPlacement aacPlacement(int channels, std::optional<std::span<const std::uint8_t>> source);

// An output file's muxer context, with its file closed when it owns one.
struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

} // namespace tesmo::MediaEncoder
