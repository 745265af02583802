/*
 * Opens media files through FFmpeg and turns their content into plain data: stream descriptions,
 * interleaved float samples and a single RGBA picture. MediaFile owns the demuxer and records why
 * a file could not be read. AudioReader takes such a file over and, per call of next(), pulls
 * packets through the decoder and gathers samples in a scratch buffer, all in the layout and rate
 * settled at the first frame. Frames that already match are only rescaled, while others pass
 * through a converter whose held-back samples must be drained before anything else is appended.
 * grabFrame runs its own smaller decoding loop and reports any failure as no picture.
 */
#include "MediaLayer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesmo::media {

// FFmpeg's freeing functions take the address of a pointer in order to null it. Here that is the
// by-value parameter, so the owning smart pointer is not touched.
void FormatCloser::operator()(AVFormatContext* c) const { avformat_close_input(&c); }
void CodecFreer::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
void FrameFreer::operator()(AVFrame* f) const { av_frame_free(&f); }
void PacketFreer::operator()(AVPacket* p) const { av_packet_free(&p); }

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // For a code it does not know av_strerror still writes a generic text, so its result needs no
    // test.
    av_strerror(code, text, sizeof text);
    return text;
}

// Maps FFmpeg's codec names to display names and losslessness. describeAudio compares the returned
// "PCM", "FLAC" and "ALAC" to choose a bit depth, so renaming one here changes what it reports.
CodecName codecName(std::string_view name) {
    if (name.starts_with("pcm_"))
        return {"PCM", true};
    if (name == "alac")
        return {"ALAC", true};
    if (name == "flac")
        return {"FLAC", true};
    if (name == "aac")
        return {"AAC", false};
    if (name == "mp3")
        return {"MP3", false};
    if (name == "ac3" || name == "eac3")
        return {"AC-3", false};
    if (name == "opus")
        return {"Opus", false};
    // A name not listed above is shown upper-cased and counted as lossy: "vorbis" becomes
    // "VORBIS". The lambda takes unsigned char because toupper is undefined for negative values.
    std::string upper(name);
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return {upper, false};
}

std::vector<std::uint8_t> channelLayoutRecord(std::uint64_t channelMask) {
    std::vector<std::uint8_t> bytes(32, 0);
    const auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));  // little-endian, as Core Audio lays it out here
    };
    put(0, useChannelBitmapTag);
    // The field holds the low 32 bits of the mask. Stereo, mask 0x3, is stored as the bytes 03 00
    // 00 00.
    put(4, static_cast<std::uint32_t>(channelMask));
    put(8, 0);  // no channel descriptions; the one that follows stays empty
    return bytes;
}

namespace {

// Tells how the samples are stored, not how they decode: AAC yields false although its decoder
// delivers floats.
bool isFloatPCM(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_PCM_F16LE: case AV_CODEC_ID_PCM_F24LE:
    case AV_CODEC_ID_PCM_F32LE: case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE: case AV_CODEC_ID_PCM_F64BE:
        return true;
    default:
        return false;
    }
}

// AVERROR(errno) values are the negated errno; FFmpeg's own codes lie far
// below.
bool isSystemError(int code) { return code < 0 && code > -4096; }

// The error number comes in as an argument, so errno is read at the call, before later work can
// change it.
[[noreturn]] void failToOpen(const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error("cannot open", path, std::error_code(error, std::generic_category()));
}

// Only a file the system refuses (missing, a folder, no permission) is a
// file-system failure; it is tested here, before FFmpeg reads the file, so
// that what FFmpeg reports afterwards is about the content.
void checkReachable(const std::filesystem::path& path) {
    // Closes the descriptor on every way out, the throwing ones included. O_NONBLOCK keeps the
    // open from waiting for a writer when the path is a named pipe.
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0)
                ::close(fd);
        }
    } const file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0)
        failToOpen(path, errno);
    struct stat status {};
    if (::fstat(file.fd, &status) != 0)
        failToOpen(path, errno);
    // A folder can be opened for reading without an error, so it has to be recognised by its mode.
    if (S_ISDIR(status.st_mode))
        failToOpen(path, EISDIR);
}

} // namespace

// Throws only when the path cannot be reached. Content that FFmpeg cannot use leaves format_
// empty, with damage_ set or not, and the caller tells the cases apart. format_ is assigned last,
// so once it is set the streams have been analysed and there is at least one.
MediaFile::MediaFile(const std::filesystem::path& path) : path_(path) {
    checkReachable(path);
    // A format FFmpeg does not know leaves the file unreadable; a file it took
    // for one and could not read (cut short, damaged) keeps FFmpeg's message.
    const auto keepDamage = [&](int code) {
        // AVERROR(EIO), which is -5, passes this test and its text is kept. AVERROR_INVALIDDATA
        // lies far below -4096 and leaves damage_ unset, as do EINVAL and ENOSYS.
        if (isSystemError(code) && code != AVERROR(EINVAL) && code != AVERROR(ENOSYS))
            damage_ = errorText(code);
    };
    AVFormatContext* raw = nullptr;
    const int opened = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    // On failure avformat_open_input has already freed the context, so the early return has
    // nothing to release.
    if (opened < 0) {
        keepDamage(opened);
        return;
    }
    // From here on the context is owned, and the returns below close the file.
    FormatPtr format(raw);
    if (const int found = avformat_find_stream_info(format.get(), nullptr); found < 0) {
        keepDamage(found);
        return;
    }
    if (format->nb_streams == 0)
        return;
    format_ = std::move(format);
}

std::optional<int> MediaFile::audioStream() const {
    // No stream is also the answer for a file that did not open; probe separates the two with
    // isReadable().
    if (!format_)
        return std::nullopt;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return static_cast<int>(i);
    return std::nullopt;
}

std::vector<int> MediaFile::videoStreams() const {
    std::vector<int> streams;
    if (!format_)
        return streams;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVStream* s = format_->streams[i];
        // Album art in MP3 and M4A files comes as a video stream of one picture.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            streams.push_back(static_cast<int>(i));
    }
    return streams;
}

double MediaFile::duration() const {
    // NaN rather than 0 marks an unknown length, so callers test the result with std::isfinite
    // before calculating with it.
    if (!format_ || format_->duration == AV_NOPTS_VALUE)
        return std::numeric_limits<double>::quiet_NaN();
    // FFmpeg counts the length in millionths of a second: 2,500,000 gives 2.5.
    return static_cast<double>(format_->duration) / AV_TIME_BASE;
}

StreamDescription MediaFile::describeAudio(int stream) const {
    // The index is not checked: it must come from audioStream(), which also implies that the file
    // opened.
    const AVCodecParameters& p = *format_->streams[stream]->codecpar;
    StreamDescription d;
    d.sampleRate = p.sample_rate;
    d.channels = p.ch_layout.nb_channels;
    d.codec = codecName(avcodec_get_name(p.codec_id));
    // PCM states the width of its stored samples, while FLAC and ALAC state the depth of the audio
    // they pack. Other codecs have no fixed depth, so the field keeps its default.
    if (d.codec.name == "PCM")
        d.bitsPerChannel = p.bits_per_coded_sample;
    else if (d.codec.name == "FLAC" || d.codec.name == "ALAC")
        d.bitsPerChannel = p.bits_per_raw_sample;
    d.isFloat = isFloatPCM(p.codec_id);
    // Only the native order describes its speakers by a mask alone; in a custom order the same
    // union holds a pointer.
    if (p.ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        d.channelLayout = channelLayoutRecord(p.ch_layout.u.mask);
    return d;
}

DisplaySize MediaFile::displaySize(int stream) const {
    const AVStream* s = format_->streams[stream];
    const double w = s->codecpar->width, h = s->codecpar->height;
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return {w, h};
    // The bounding box of the coded rectangle under the matrix's linear part
    // (16.16 fixed point): a quarter turn swaps width and height.
    const double a = matrix[0] / 65536.0, b = matrix[1] / 65536.0;
    // The matrix is stored in rows of three, so the second row starts at index 3. For 1920 × 1080
    // under a quarter turn a and d are 0 and b and c are ±1, which gives 1080 × 1920.
    const double c = matrix[3] / 65536.0, d = matrix[4] / 65536.0;
    return {std::abs(a) * w + std::abs(c) * h, std::abs(b) * w + std::abs(d) * h};
}

// Takes the file over and opens a decoder for the one stream, whose index must be valid in that
// file. A failure throws, and the members built so far release what they hold.
AudioReader::AudioReader(MediaFile file, int stream)
    : file_(std::move(file)), stream_(stream), packet_(av_packet_alloc()), frame_(av_frame_alloc()) {
    if (!packet_ || !frame_)
        throw Error(errorText(AVERROR(ENOMEM)));
    // Goes through file_ because the parameter has been moved from by now.
    const AVCodecParameters* p = file_.context()->streams[stream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(p->codec_id);
    if (!decoder)
        throw Error(errorText(AVERROR_DECODER_NOT_FOUND));
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_)
        throw Error(errorText(AVERROR(ENOMEM)));
    // The parameters carry the codec's setup data, so they must be in the context before
    // avcodec_open2 runs.
    if (const int r = avcodec_parameters_to_context(codec_.get(), p); r < 0)
        throw Error(errorText(r));
    if (const int r = avcodec_open2(codec_.get(), decoder, nullptr); r < 0)
        throw Error(errorText(r));
    // Only the chosen stream is read; the others' packets are dropped early.
    for (unsigned i = 0; i < file_.context()->nb_streams; ++i)
        if (static_cast<int>(i) != stream)
            file_.context()->streams[i]->discard = AVDISCARD_ALL;
}

// The layout and rate of every buffer, and the input the converter was made for.
struct AudioReader::Target {
    AVChannelLayout layout{};
    int rate = 0;
    AVChannelLayout from{};
    int fromRate = 0;
    // No sample format has the value -1, so the first frame cannot match by accident.
    int fromFormat = -1;
    Target() = default;
    // A layout with a custom channel order owns memory. A memberwise copy would share it, and both
    // destructors would free it.
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target() {
        av_channel_layout_uninit(&layout);
        av_channel_layout_uninit(&from);
    }
};

void AudioReader::ResamplerFreer::operator()(SwrContext* s) const { swr_free(&s); }

// Defined here rather than in the class because destroying the owned Target needs its full
// definition, which this source file provides.
AudioReader::~AudioReader() = default;

// Leaves the next decoded frame in frame_ and returns true, or returns false at the end of the
// stream. It asks the decoder first and reads a packet only when the decoder wants one, since one
// packet may yield several frames or none.
bool AudioReader::receive() {
    while (true) {
        const int r = avcodec_receive_frame(codec_.get(), frame_.get());
        if (r == 0)
            return true;
        if (r == AVERROR_EOF)
            return false;
        // A damaged frame is dropped, as players do; the rest still decodes.
        if (r == AVERROR_INVALIDDATA)
            continue;
        if (r != AVERROR(EAGAIN))
            throw Error(errorText(r));
        // After the flush no further input can follow, so a decoder still asking for some is
        // finished.
        if (flushed_)
            return false;
        // The decoder wants input: the next packet of our stream, or the flush.
        while (true) {
            const int read = av_read_frame(file_.context(), packet_.get());
            if (read == AVERROR_EOF) {
                // A null packet starts the decoder's drain: it hands out the frames it still
                // holds, then reports the end. The outer loop goes on to collect them.
                avcodec_send_packet(codec_.get(), nullptr);
                flushed_ = true;
                break;
            }
            if (read < 0)
                throw Error(errorText(read));
            // The discard flag set at construction is a request that a demuxer may not honour, so
            // packets of other streams are still filtered here.
            if (packet_->stream_index != stream_) {
                av_packet_unref(packet_.get());
                continue;
            }
            const int sent = avcodec_send_packet(codec_.get(), packet_.get());
            // The decoder keeps its own reference, so the packet can be released whatever the send
            // returned.
            av_packet_unref(packet_.get());
            // EAGAIN is not expected here, because the decoder has just asked for input. A damaged
            // packet is passed over like a damaged frame.
            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                throw Error(errorText(sent));
            break;
        }
    }
}

bool AudioReader::next() {
    // Starts a new block in the same scratch buffer, so the samples of the previous call are
    // overwritten.
    frames_ = 0;
    // One frame may produce nothing, for instance while the converter still holds its samples
    // back, hence the loop. At the end of the stream the converter's remainder becomes the last
    // block.
    while (frames_ == 0) {
        if (!receive()) {
            drain();
            return frames_ > 0;
        }
        const AVFrame& f = *frame_;
        // The first frame settles the layout and rate for the reader's whole life; later frames
        // are made to fit them.
        if (!target_) {
            // What the stream states, as the probe reports it (the decoder's
            // own context follows the frames).
            const AVCodecParameters& p = *file_.context()->streams[stream_]->codecpar;
            const AVChannelLayout& stated = p.ch_layout.nb_channels > 0 ? p.ch_layout : f.ch_layout;
            target_ = std::make_unique<Target>();
            if (const int r = av_channel_layout_copy(&target_->layout, &stated); r < 0)
                throw Error(errorText(r));
            // As with the layout, the frame's own value steps in when the stream states none.
            target_->rate = p.sample_rate > 0 ? p.sample_rate : f.sample_rate;
            channels_ = target_->layout.nb_channels;
        }
        if (av_channel_layout_compare(&f.ch_layout, &target_->layout) == 0 && f.sample_rate == target_->rate) {
            // Samples left in a converter come from earlier frames, so they have to go out before
            // this one is appended.
            drain();
            convert();
        } else {
            resample();
        }
        av_frame_unref(frame_.get());
    }
    return true;
}

// Returns the place behind the frames gathered so far, with space for `frames` more. frames_ is
// not advanced; the caller adds what it really wrote. With 2 channels, 1,024 frames present and
// 512 wanted, the buffer grows to 3,072 floats and the pointer is at 2,048. Growing may move the
// buffer, so a pointer from an earlier call must not be used again.
float* AudioReader::room(int frames) {
    const std::size_t needed = (static_cast<std::size_t>(frames_) + static_cast<std::size_t>(frames)) * channels_;
    if (scratch_.size() < needed)
        scratch_.resize(needed, 0.0f);
    return scratch_.data() + static_cast<std::size_t>(frames_) * channels_;
}

namespace {

template <typename T, typename Scale>
void interleave(const AVFrame& frame, bool planar, int channels, int frames, float* out, Scale scale) {
    // Planar frames keep one array per channel, packed ones a single array already in output
    // order. In stereo, sample 3 of channel 1 lands at index 7. extended_data is used because data
    // has room for only 8 channels.
    if (planar) {
        for (int c = 0; c < channels; ++c) {
            const auto* in = reinterpret_cast<const T*>(frame.extended_data[c]);
            for (int i = 0; i < frames; ++i)
                out[static_cast<std::size_t>(i) * channels + c] = scale(in[i]);
        }
    } else {
        const auto* in = reinterpret_cast<const T*>(frame.extended_data[0]);
        const std::size_t n = static_cast<std::size_t>(frames) * channels;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = scale(in[i]);
    }
}

} // namespace

void AudioReader::convert() {
    const AVFrame& f = *frame_;
    const int frames = f.nb_samples;
    float* out = room(frames);
    const auto format = static_cast<AVSampleFormat>(f.format);
    const bool planar = av_sample_fmt_is_planar(format);
    // Asking for the packed counterpart lets one case serve both arrangements of a sample type;
    // `planar` keeps the difference for interleave.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        // Unsigned samples are centred on 128, so 128 becomes 0 and 0 becomes -1.
        interleave<std::uint8_t>(f, planar, channels_, frames, out, [](std::uint8_t v) { return (v - 128) / 128.0f; });
        break;
    case AV_SAMPLE_FMT_S16:
        // Dividing by 32,768 maps the lowest value to exactly -1, while the highest, 32,767, stays
        // just below 1.
        interleave<std::int16_t>(f, planar, channels_, frames, out, [](std::int16_t v) { return v / 32768.0f; });
        break;
    case AV_SAMPLE_FMT_S32:
        // A float cannot hold 32 significant bits, so the division is done in double and rounded
        // once at the end.
        interleave<std::int32_t>(f, planar, channels_, frames, out,
                                 [](std::int32_t v) { return static_cast<float>(v / 2147483648.0); });
        break;
    case AV_SAMPLE_FMT_S64:
        interleave<std::int64_t>(f, planar, channels_, frames, out,
                                 [](std::int64_t v) { return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0); });
        break;
    case AV_SAMPLE_FMT_FLT:
        interleave<float>(f, planar, channels_, frames, out, [](float v) { return v; });
        break;
    case AV_SAMPLE_FMT_DBL:
        interleave<double>(f, planar, channels_, frames, out, [](double v) { return static_cast<float>(v); });
        break;
    default:
        throw Error("unsupported sample format");
    }
    frames_ += frames;
}

namespace {

// A layout the converter can remix: an unspecified order becomes the usual
// one for its channel count.
AVChannelLayout remixable(const AVChannelLayout& layout) {
    // The copy may own memory, so the caller has to release it with av_channel_layout_uninit.
    AVChannelLayout made{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&made, layout.nb_channels);
    else if (const int r = av_channel_layout_copy(&made, &layout); r < 0)
        throw Error(errorText(r));
    return made;
}

} // namespace

// Converts a frame that differs from the target and appends the result. The converter is kept
// between frames, since it carries samples from one to the next, and is rebuilt only when the
// input's layout, rate or format changes.
void AudioReader::resample() {
    const AVFrame& f = *frame_;
    if (!resampler_ || av_channel_layout_compare(&f.ch_layout, &target_->from) != 0 || f.sample_rate != target_->fromRate ||
        f.format != target_->fromFormat) {
        // The old converter's remainder belongs before the new input, and it would be lost once
        // the converter is replaced.
        drain();
        AVChannelLayout in = remixable(f.ch_layout);
        AVChannelLayout out = remixable(target_->layout);
        SwrContext* made = nullptr;
        const int r = swr_alloc_set_opts2(&made, &out, AV_SAMPLE_FMT_FLT, target_->rate, &in,
                                          static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        // Ownership is taken before the result is tested, so a context that fails to initialise is
        // freed as well.
        resampler_.reset(made);
        if (r < 0)
            throw Error(errorText(r));
        if (const int init = swr_init(made); init < 0)
            throw Error(errorText(init));
        av_channel_layout_uninit(&target_->from);
        // Remembers the frame's own layout, not the remixable version. Otherwise an unspecified
        // layout would differ at each frame and the converter would be rebuilt every time.
        if (const int copied = av_channel_layout_copy(&target_->from, &f.ch_layout); copied < 0)
            throw Error(errorText(copied));
        target_->fromRate = f.sample_rate;
        target_->fromFormat = f.format;
    }
    // An upper bound that includes samples held from earlier frames. For 1,024 frames from 44,100
    // to 48,000 Hz it has to cover about 1,115.
    const int most = swr_get_out_samples(resampler_.get(), f.nb_samples);
    if (most < 0)
        throw Error(errorText(most));
    auto* out = reinterpret_cast<std::uint8_t*>(room(most));
    const int made = swr_convert(resampler_.get(), &out, most, const_cast<const std::uint8_t**>(f.extended_data),
                                 f.nb_samples);
    if (made < 0)
        throw Error(errorText(made));
    // Counts what was really written, which can be less than the space reserved, or nothing.
    frames_ += made;
}

// Appends what the converter still holds and then discards it; without a converter it does
// nothing. Null input tells swr_convert that no more follows, so the converter is not used again
// and a later differing frame gets a fresh one.
void AudioReader::drain() {
    if (!resampler_)
        return;
    if (const int most = swr_get_out_samples(resampler_.get(), 0); most > 0) {
        auto* out = reinterpret_cast<std::uint8_t*>(room(most));
        if (const int made = swr_convert(resampler_.get(), &out, most, nullptr, 0); made > 0)
            frames_ += made;
    }
    resampler_.reset();
}

} // namespace tesmo::media

namespace tesmo::media {

namespace {

struct ScaleFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Counterclockwise quarter turns of the stream's display matrix (0 to 3).
int quarterTurns(const AVStream& stream) {
    const auto* matrix =
        reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return 0;
    const double degrees = av_display_rotation_get(matrix);
    // A degenerate matrix gives NaN, which cannot be rounded to a turn.
    if (!std::isfinite(degrees))
        return 0;
    // In C++ the remainder of a negative number is negative, so 4 is added before the second one:
    // -90° gives -1 and then 3.
    return static_cast<int>(((std::lround(degrees / 90) % 4) + 4) % 4);
}

// Goes over the result and looks up the source of each pixel, so that no position is missed. For
// turns = 1 a 4 × 2 picture becomes 2 × 4, and its top left pixel is read from x = 3, y = 0, the
// old top right corner. Both pictures need rows without padding.
Image turned(const Image& in, int turns) {
    if (turns == 0)
        return in;
    Image out;
    out.width = turns % 2 ? in.height : in.width;
    out.height = turns % 2 ? in.width : in.height;
    out.rgba.resize(in.rgba.size());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (turns) {
            case 1: sx = in.width - 1 - y; sy = x; break;                   // a quarter turn to the left
            case 2: sx = in.width - 1 - x; sy = in.height - 1 - y; break;
            case 3: sx = y; sy = in.height - 1 - x; break;
            }
            std::memcpy(&out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4],
                        &in.rgba[(static_cast<std::size_t>(sy) * in.width + sx) * 4], 4);
        }
    }
    return out;
}

std::optional<Image> grab(const std::filesystem::path& path, double maxPixels) {
    const MediaFile file(path);
    const auto videos = file.videoStreams();
    if (videos.empty())
        return std::nullopt;
    AVFormatContext* format = file.context();
    AVStream* stream = format->streams[videos.front()];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return std::nullopt;
    const CodecPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return std::nullopt;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i] != stream)
            format->streams[i]->discard = AVDISCARD_ALL;

    const double duration = file.duration();
    // With an unknown length the picture comes from the start of the stream.
    const double seconds = std::isfinite(duration) ? duration * 0.1 : 0;
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // The target is in the stream's own ticks and counts from its first timestamp. For 60 s, a
    // time base of 1/16384 and a start of 1,000 it is 98,304 + 1,000 = 99,304.
    const auto target = start + static_cast<std::int64_t>(seconds / av_q2d(stream->time_base));
    // Seeking backward lands at or before the target, normally on a key frame, where decoding can
    // begin. The loop below then decodes forward to the target.
    av_seek_frame(format, stream->index, target, AVSEEK_FLAG_BACKWARD);  // on failure, decode from where we are

    const PacketPtr packet(av_packet_alloc());
    const FramePtr frame(av_frame_alloc());
    FramePtr chosen(av_frame_alloc());
    if (!packet || !frame || !chosen)
        return std::nullopt;
    bool have = false, flushed = false;
    // The first frame at or after the target, or the last one before the end.
    while (true) {
        const int r = avcodec_receive_frame(codec.get(), frame.get());
        if (r == 0) {
            // av_frame_move_ref overwrites its destination without releasing it, so the earlier
            // candidate is dropped first.
            av_frame_unref(chosen.get());
            av_frame_move_ref(chosen.get(), frame.get());
            have = true;
            const std::int64_t pts = chosen->best_effort_timestamp;
            // A frame without a timestamp cannot be compared with the target, so it is taken as it
            // is.
            if (pts == AV_NOPTS_VALUE || pts >= target)
                break;
            continue;
        }
        if (r == AVERROR_INVALIDDATA)
            continue;  // a damaged frame; try the next
        if (r != AVERROR(EAGAIN) || flushed)
            break;  // the end, or a failure: keep what we have
        while (true) {
            // Any read failure counts as the end, not only a real one: the decoder is flushed and
            // the last frame it gives is used.
            if (av_read_frame(format, packet.get()) < 0) {
                avcodec_send_packet(codec.get(), nullptr);
                flushed = true;
                break;
            }
            if (packet->stream_index != stream->index) {
                av_packet_unref(packet.get());
                continue;
            }
            avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            break;
        }
    }
    if (!have || chosen->width <= 0 || chosen->height <= 0)
        return std::nullopt;

    // Fit the displayed picture, then scale the stored one to match.
    const int turns = quarterTurns(*stream);
    // The limit applies to the picture as displayed. A 1920 × 1080 frame with one turn is shown as
    // 1080 × 1920; a limit of 256 gives 144 × 256, so the stored picture is scaled to 256 × 144
    // and turned afterwards.
    const double shownWidth = turns % 2 ? chosen->height : chosen->width;
    const double shownHeight = turns % 2 ? chosen->width : chosen->height;
    // The 1.0 keeps small pictures at their size instead of enlarging them.
    const double scale = std::min({1.0, maxPixels / shownWidth, maxPixels / shownHeight});
    // A limit of zero or less leaves no picture to make.
    if (!(scale > 0))
        return std::nullopt;
    // A very flat or narrow picture could round to 0 on one side, so at least one pixel is kept.
    const int shownW = std::max(1, static_cast<int>(std::lround(shownWidth * scale)));
    const int shownH = std::max(1, static_cast<int>(std::lround(shownHeight * scale)));
    Image image;
    image.width = turns % 2 ? shownH : shownW;
    image.height = turns % 2 ? shownW : shownH;
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    const std::unique_ptr<SwsContext, ScaleFreer> scaler(
        sws_getContext(chosen->width, chosen->height, static_cast<AVPixelFormat>(chosen->format), image.width,
                       image.height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler)
        return std::nullopt;
    // RGBA is a packed format, so only the first plane is used. A stride of exactly width × 4
    // leaves no padding, as turned() expects.
    std::uint8_t* planes[4] = {image.rgba.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {image.width * 4, 0, 0, 0};
    if (sws_scale(scaler.get(), chosen->data, chosen->linesize, 0, chosen->height, planes, strides) <= 0)
        return std::nullopt;
    return turned(image, turns);
}

} // namespace

// The boundary for exceptions: opening the file may throw, as may an allocation, and a caller gets
// no picture in either case.
std::optional<Image> grabFrame(const std::filesystem::path& path, double maxPixels) {
    try {
        return grab(path, maxPixels);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tesmo::media
