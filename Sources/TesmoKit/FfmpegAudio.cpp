/*
 * Decodes a file's best audio stream into one summed float per sample frame, and writes mono
 * floats as a WAV file. Both directions follow FFmpeg's send and receive pattern: data goes in,
 * whatever is ready is taken out, and a null at the end flushes what the codec still holds. FFmpeg
 * objects sit in unique_ptrs whose deleters call the matching free function, so a throw from check
 * releases them too. A file with no decodable audio stream, or with samples that cannot be
 * converted, is reported through Decoded and not by throwing.
 */
#include "FfmpegAudio.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace tesmo::FfmpegAudio {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        // avformat_free_context leaves the output file open, so it is closed first. pb is still
        // null when a step before avio_open threw.
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

std::string describe(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

void check(int result, const std::string& what) {
    if (result < 0)
        throw Error(what + ": " + describe(result));
}

// One sample as a float, whatever the decoder's format.
float sampleAt(const AVFrame& frame, AVSampleFormat format, int channel, int index, int channels) {
    const bool planar = av_sample_fmt_is_planar(format);
    const int size = av_get_bytes_per_sample(format);
    // Planar audio has one buffer per channel, reached through extended_data because data holds
    // just eight pointers. Packed audio interleaves the channels: in 16-bit stereo, channel 1 at
    // index 3 is sample 3 * 2 + 1 = 7, at byte 14.
    const uint8_t* base = planar ? frame.extended_data[channel] : frame.extended_data[0];
    const uint8_t* p = base + static_cast<std::size_t>(planar ? index : index * channels + channel) * size;
    switch (av_get_packed_sample_fmt(format)) {
    // Integers are divided by the size of their negative extreme, so full scale maps to -1.
    // Unsigned 8-bit is centred on 128 first: 0 becomes -1 and 255 becomes 0.9921875.
    case AV_SAMPLE_FMT_U8: return (static_cast<float>(*p) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16: { int16_t v; std::memcpy(&v, p, 2); return v / 32768.0f; }
    case AV_SAMPLE_FMT_S32: { int32_t v; std::memcpy(&v, p, 4); return static_cast<float>(v / 2147483648.0); }
    case AV_SAMPLE_FMT_S64: { int64_t v; std::memcpy(&v, p, 8); return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0); }
    case AV_SAMPLE_FMT_FLT: { float v; std::memcpy(&v, p, 4); return v; }
    case AV_SAMPLE_FMT_DBL: { double v; std::memcpy(&v, p, 8); return static_cast<float>(v); }
    // Keep the cases in step with convertible: a format accepted there but missing here would
    // decode as silence.
    default: return 0.0f;
    }
}

bool convertible(AVSampleFormat format) {
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_DBL:
        return true;
    default:
        return false;
    }
}

} // namespace

Decoded decodeSummed(const std::filesystem::path& path) {
    AVFormatContext* raw = nullptr;
    check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "Cannot open " + path.filename().string());
    const std::unique_ptr<AVFormatContext, InputCloser> input(raw);
    check(avformat_find_stream_info(input.get(), nullptr), "Cannot read " + path.filename().string());

    Decoded result;
    const AVCodec* decoder = nullptr;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder)
        return result;  // no audio
    const Codec codec(avcodec_alloc_context3(decoder));
    check(avcodec_parameters_to_context(codec.get(), input->streams[stream]->codecpar), "Cannot decode");
    check(avcodec_open2(codec.get(), decoder, nullptr), "Cannot decode");
    result.sampleRate = codec->sample_rate;
    result.channels = codec->ch_layout.nb_channels;
    if (!convertible(codec->sample_fmt)) {
        result.unsupportedFormat = true;
        return result;
    }

    const Packet packet(av_packet_alloc());
    const Frame frame(av_frame_alloc());
    // Takes every frame the decoder has ready. EAGAIN means it wants another packet and EOF that
    // it is fully flushed, so neither is an error. Emptying it after each packet leaves it room
    // for the next send.
    const auto drain = [&] {
        while (true) {
            const int r = avcodec_receive_frame(codec.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            check(r, "Cannot decode " + path.filename().string());
            const int channels = frame->ch_layout.nb_channels;
            const auto format = static_cast<AVSampleFormat>(frame->format);
            for (int i = 0; i < frame->nb_samples; ++i) {
                // The channels are added without dividing, so two at 0.8 give 1.6.
                float sum = 0;
                for (int c = 0; c < channels; ++c)
                    sum += sampleAt(*frame, format, c, i, channels);
                result.sum.push_back(sum);
            }
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            const int r = avcodec_send_packet(codec.get(), packet.get());
            // The decoder has taken its own reference if it needs one, and av_read_frame would
            // overwrite the packet without releasing it.
            av_packet_unref(packet.get());
            check(r, "Cannot decode " + path.filename().string());
            drain();
        } else {
            av_packet_unref(packet.get());
        }
    }
    // A null packet starts the flush: a decoder with delay gives up its last frames only now.
    avcodec_send_packet(codec.get(), nullptr);
    drain();
    return result;
}

void writeWav(const std::filesystem::path& path, std::span<const float> samples, int sampleRate, WavSamples format) {
    const std::string name = path.filename().string();
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, "wav", path.c_str()), "Cannot write " + name);
    const std::unique_ptr<AVFormatContext, OutputCloser> output(raw);

    const bool integer = format == WavSamples::int16;
    const AVCodec* encoder = avcodec_find_encoder(integer ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_F32LE);
    const Codec codec(avcodec_alloc_context3(encoder));
    codec->sample_rate = sampleRate;
    codec->sample_fmt = integer ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
    av_channel_layout_default(&codec->ch_layout, 1);
    codec->time_base = AVRational{1, sampleRate};
    check(avcodec_open2(codec.get(), encoder, nullptr), "Cannot write " + name);
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream)
        throw Error("Cannot write " + name);
    // Copied after avcodec_open2, so that fields the encoder fills in while opening reach the
    // header.
    check(avcodec_parameters_from_context(stream->codecpar, codec.get()), "Cannot write " + name);
    stream->time_base = codec->time_base;
    check(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "Cannot write " + name);
    check(avformat_write_header(output.get(), nullptr), "Cannot write " + name);

    const Packet packet(av_packet_alloc());
    // Encodes one frame, or flushes on null, and writes the packets that come out.
    // av_interleaved_write_frame takes over the packet's data and leaves it blank, so it can be
    // received into again.
    const auto send = [&](const AVFrame* frame) {
        check(avcodec_send_frame(codec.get(), frame), "Cannot write " + name);
        while (avcodec_receive_packet(codec.get(), packet.get()) == 0) {
            packet->stream_index = stream->index;
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            check(av_interleaved_write_frame(output.get(), packet.get()), "Cannot write " + name);
        }
    };
    constexpr std::size_t block = 4096;
    const Frame frame(av_frame_alloc());
    for (std::size_t first = 0; first < samples.size(); first += block) {
        const std::size_t count = std::min(block, samples.size() - first);
        // Unref clears the fields along with the buffer, so they are set again for each block.
        // av_frame_get_buffer sizes its allocation from the format, sample count and channel
        // layout, which must therefore come first.
        av_frame_unref(frame.get());
        frame->format = codec->sample_fmt;
        frame->nb_samples = static_cast<int>(count);
        frame->sample_rate = sampleRate;
        av_channel_layout_default(&frame->ch_layout, 1);
        frame->pts = static_cast<int64_t>(first);
        check(av_frame_get_buffer(frame.get(), 0), "Cannot allocate output buffer");
        for (std::size_t i = 0; i < count; ++i) {
            const float v = samples[first + i];
            if (integer) {
                // The scale undoes sampleAt's 16-bit division. 1.0 gives 32768, one past int16,
                // and is clamped to 32767, while -1.0 fits as -32768.
                const long s = std::lrint(static_cast<double>(v) * 32768.0);
                reinterpret_cast<int16_t*>(frame->data[0])[i] = static_cast<int16_t>(std::clamp(s, -32768L, 32767L));
            } else {
                reinterpret_cast<float*>(frame->data[0])[i] = v;
            }
        }
        send(frame.get());
    }
    send(nullptr);
    // Comes after the flush, when the data size is final and can be filled into the header.
    check(av_write_trailer(output.get()), "Cannot write " + name);
}

} // namespace tesmo::FfmpegAudio
