#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// What the pipeline takes from FFmpeg: files opened and described, and the
// first audio stream decoded to interleaved 32-bit floats. FFmpeg's types stay
// behind this header; every object it allocates is owned by a unique_ptr.
namespace tesmo::media {

// An FFmpeg failure; what() is the library's own message (av_strerror).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FormatCloser { void operator()(AVFormatContext* c) const; };
struct CodecFreer { void operator()(AVCodecContext* c) const; };
struct FrameFreer { void operator()(AVFrame* f) const; };
struct PacketFreer { void operator()(AVPacket* p) const; };
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

// av_strerror's text for an FFmpeg error code.
std::string errorText(int code);

// The display name of an audio codec, and whether it is lossless.
struct CodecName {
    std::string name;
    bool isLossless = false;
    bool operator==(const CodecName&) const = default;
};
// By FFmpeg's short codec name ("pcm_s16le", "aac", ...).
CodecName codecName(std::string_view ffmpegName);

// The 32-byte Core Audio channel-layout record (tag, bitmap, description
// count, one empty description) that the rest of the pipeline keeps as the
// layout of a stream: tag UseChannelBitmap with FFmpeg's channel mask, whose
// bits are Core Audio's.
std::vector<std::uint8_t> channelLayoutRecord(std::uint64_t channelMask);
inline constexpr std::uint32_t useChannelBitmapTag = 1u << 16;

struct StreamDescription {
    double sampleRate = 0;
    int channels = 0;
    int bitsPerChannel = 0;
    CodecName codec;
    bool isFloat = false;
    std::optional<std::vector<std::uint8_t>> channelLayout;
};

struct DisplaySize {
    double width = 0;
    double height = 0;
    bool operator==(const DisplaySize&) const = default;
};

// An opened media file with its stream information read.
class MediaFile {
public:
    // A file the system cannot reach (missing, a folder, no permission) fails
    // with std::filesystem::filesystem_error; one FFmpeg cannot make sense of
    // opens as unreadable, without streams.
    explicit MediaFile(const std::filesystem::path& path);

    bool isReadable() const { return static_cast<bool>(format_); }
    // For an unreadable file in a format FFmpeg knows but could not read
    // (cut short, damaged): FFmpeg's message.
    const std::optional<std::string>& damage() const { return damage_; }
    const std::filesystem::path& path() const { return path_; }
    // The first audio stream, if any.
    std::optional<int> audioStream() const;
    // The video streams, cover pictures left out.
    std::vector<int> videoStreams() const;
    // Seconds; NaN when the container states none.
    double duration() const;
    StreamDescription describeAudio(int stream) const;
    // The coded size turned by the stream's display matrix, if it has one.
    DisplaySize displaySize(int stream) const;

    AVFormatContext* context() const { return format_.get(); }

private:
    std::filesystem::path path_;
    FormatPtr format_;
    std::optional<std::string> damage_;
};

// Decodes one audio stream of a file to interleaved 32-bit floats at the
// stream's own rate and channel count, one decoded frame per buffer. Every
// buffer has the stream's stated layout and rate (those of the first frame
// when it states none): frames whose layout or rate differ (files joined end
// to end, broadcasts switching from 5.1 to stereo) are converted to them.
class AudioReader {
public:
    // Fails with Error when no decoder can be opened for the stream.
    AudioReader(MediaFile file, int stream);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Decodes the next buffer; false at the end of the stream. Fails with
    // Error when reading or decoding fails.
    bool next();
    // The current buffer: frames() × channels() samples, valid until next().
    std::span<const float> samples() const { return {scratch_.data(), static_cast<std::size_t>(frames_) * channels_}; }
    int frames() const { return frames_; }
    int channels() const { return channels_; }

private:
    struct ResamplerFreer { void operator()(SwrContext* s) const; };
    struct Target;

    bool receive();
    // Appends the current frame to the buffer as it is, or converted.
    void convert();
    void resample();
    // Appends what the converter still holds, and lets it go.
    void drain();
    float* room(int frames);

    MediaFile file_;
    int stream_;
    CodecPtr codec_;
    PacketPtr packet_;
    FramePtr frame_;
    bool flushed_ = false;
    std::unique_ptr<Target> target_;  // the layout and rate of every buffer
    std::unique_ptr<SwrContext, ResamplerFreer> resampler_;
    std::vector<float> scratch_;  // reused for every buffer; only grows
    int frames_ = 0;
    int channels_ = 0;
};

// An RGBA picture, rows top to bottom without padding.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// The frame of the first video stream at a tenth of the file's duration,
// turned as the display matrix says and scaled down to fit within
// maxPixels × maxPixels. None when anything fails: a missing picture is not
// worth an error.
std::optional<Image> grabFrame(const std::filesystem::path& path, double maxPixels);

} // namespace tesmo::media
