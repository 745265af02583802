/*
 * Writes a movie that joins the source's video packets, copied without re-encoding, with new AAC
 * sound encoded from float planes. The output streams and encoder are set up first, then the
 * header is written, then one loop alternates between encoding a chunk of audio and copying a
 * video packet, and the trailer ends the file. Both sides share the output context and a common
 * time origin, and the audio position and last video time decide whose turn it is.
 */
#include "MediaEncoder.hpp"

#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "MediaEncoderAAC.hpp"
#include "MediaLayer.hpp"
#include "SampleValues.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace tesmo::MediaEncoder {

namespace {

// Frees whatever dictionary the pointer holds at scope exit. avformat_write_header swaps in a
// dictionary of the options it did not use, so the pointer itself is kept here and passed by
// address.
struct DictionaryGuard {
    AVDictionary* dictionary = nullptr;
    ~DictionaryGuard() { av_dict_free(&dictionary); }
};

[[noreturn]] void failWriting(int code) { throw BatchError::encode(media::errorText(code)); }
// Only negative codes are failures; avformat_write_header, for one, may return a positive value on
// success.
void checkWriting(int code) {
    if (code < 0)
        failWriting(code);
}

// "m4v" in FFmpeg is a raw video stream; Apple's M4V container is the iPod muxer.
const char* muxerFor(const std::filesystem::path& destination) {
    std::string extension = destination.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".mp4")
        return "mp4";
    if (extension == ".m4v")
        return "ipod";
    return "mov";
}

// Rotation and the like live in the stream's side data, not in codecpar.
void copySideData(const AVStream* from, AVStream* to) {
    for (int i = 0; i < from->nb_side_data; ++i) {
        const AVPacketSideData& item = from->side_data[i];
        // The new buffer belongs to the output stream, so the bytes are copied and nothing is
        // shared with the input.
        std::uint8_t* data = av_stream_new_side_data(to, item.type, item.size);
        if (!data)
            failWriting(AVERROR(ENOMEM));
        std::memcpy(data, item.data, item.size);
    }
}

struct VideoTrack {
    int input = 0;
    AVStream* output = nullptr;
};

} // namespace

// The planes hold one channel each, and the first one's length sets the length of the track.
// Everything up to avio_open works in memory, so a failure in the setup leaves no output file
// behind.
void writeVideo(std::span<const std::vector<float>> planes, double sampleRate,
                std::optional<std::span<const std::uint8_t>> sourceLayout, const std::filesystem::path& source,
                const std::filesystem::path& destination, std::stop_token stop) {
    const media::MediaFile file(source);
    const auto audioStream = file.audioStream();
    if (!audioStream)
        throw BatchError::noAudio(source.filename().string());
    // Borrowed from the MediaFile, which has to stay alive until the last packet is read.
    AVFormatContext* input = file.context();
    const AVStream* timing = input->streams[*audioStream];

    const int n = static_cast<int>(planes.size());
    const AACPlacement placement = aacPlacement(n, sourceLayout);  // fails beyond 8 channels
    const std::size_t frames = planes.front().size();
    // The encoder loop reads this many samples from each plane, so a shorter one would be read
    // past its end. Longer ones pass, and their tail is not written.
    if (std::ranges::any_of(planes, [&](const auto& p) { return p.size() < frames; }))
        failWriting(AVERROR(EINVAL));
    // The encoder takes a whole int rate, so 44100.4 becomes 44100; the range is checked before
    // the narrowing casts below.
    const long long rate = std::llround(sampleRate);
    const std::string cannotWriteAudio = "cannot write AAC audio at " + std::to_string(rate) + " Hz";
    if (rate <= 0 || rate > std::numeric_limits<int>::max())
        throw BatchError::encode(cannotWriteAudio);

    std::error_code existence;
    if (std::filesystem::exists(destination, existence))
        failWriting(AVERROR(EEXIST));  // never overwrite, least of all the source

    AVFormatContext* rawOutput = nullptr;
    checkWriting(avformat_alloc_output_context2(&rawOutput, nullptr, muxerFor(destination), destination.c_str()));
    const OutputPtr output(rawOutput);

    std::vector<VideoTrack> videos;
    for (const int index : file.videoStreams()) {
        const AVStream* from = input->streams[index];
        AVStream* to = avformat_new_stream(output.get(), nullptr);
        if (!to || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0)
            throw BatchError::encode("cannot write the video track");
        to->codecpar->codec_tag = 0;  // let the muxer pick its own tag for the codec
        // Only a hint: the muxer may choose another time base when the header is written, which is
        // why packets are rescaled to the stream's value afterwards.
        to->time_base = from->time_base;
        to->avg_frame_rate = from->avg_frame_rate;
        to->r_frame_rate = from->r_frame_rate;
        to->sample_aspect_ratio = from->sample_aspect_ratio;
        copySideData(from, to);
        av_dict_copy(&to->metadata, from->metadata, 0);
        videos.push_back({index, to});
    }

    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder)
        throw BatchError::encode(cannotWriteAudio);
    AVStream* audio = avformat_new_stream(output.get(), nullptr);
    const media::CodecPtr context(avcodec_alloc_context3(encoder));
    if (!audio || !context)
        throw BatchError::encode(cannotWriteAudio);
    context->sample_rate = static_cast<int>(rate);
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->time_base = {1, static_cast<int>(rate)};
    context->bit_rate = aacBitRate(n);
    if (av_channel_layout_from_mask(&context->ch_layout, placement.mask) < 0)
        throw BatchError::encode(cannotWriteAudio);
    // Containers with this flag keep the codec's setup data in the file header instead of in the
    // packets. It has to be set before avcodec_open2, which produces that data for the parameters
    // copied next.
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context.get(), encoder, nullptr) < 0 ||
        avcodec_parameters_from_context(audio->codecpar, context.get()) < 0)
        throw BatchError::encode(cannotWriteAudio);
    audio->time_base = context->time_base;
    if (const AVDictionaryEntry* language = av_dict_get(timing->metadata, "language", nullptr, 0))
        av_dict_set(&audio->metadata, "language", language->value, 0);
    av_dict_copy(&output->metadata, input->metadata, 0);

    checkWriting(avio_open(&output->pb, destination.c_str(), AVIO_FLAG_WRITE));
    DictionaryGuard options;
    // Has the muxer move its index to the front of the file when the trailer is written, so
    // playback can begin before the whole file has arrived.
    av_dict_set(&options.dictionary, "movflags", "+faststart", 0);
    checkWriting(avformat_write_header(output.get(), &options.dictionary));

    // The result's timeline begins where the earliest copied track begins
    // (a transport stream's tracks start well after 0); every track moves by
    // the same amount, so picture and sound stay in step.
    const auto startOf = [](const AVStream* s) -> std::optional<std::int64_t> {
        if (s->start_time == AV_NOPTS_VALUE)
            return std::nullopt;
        return av_rescale_q(s->start_time, s->time_base, AV_TIME_BASE_Q);
    };
    // Start times are compared in microseconds, since each stream counts in its own time base.
    // Tracks without a start time are passed over, and if none has one the origin is 0.
    std::optional<std::int64_t> earliest = startOf(timing);
    for (const VideoTrack& video : videos)
        if (const auto start = startOf(input->streams[video.input]))
            earliest = earliest ? std::min(*earliest, *start) : *start;
    const std::int64_t origin = earliest.value_or(0);
    // The audio keeps its place relative to the picture.
    const std::int64_t audioStart =
        av_rescale_q(startOf(timing).value_or(origin) - origin, AV_TIME_BASE_Q, context->time_base);

    const media::PacketPtr packet(av_packet_alloc());
    const media::PacketPtr encoded(av_packet_alloc());
    const media::FramePtr frame(av_frame_alloc());
    if (!packet || !encoded || !frame)
        failWriting(AVERROR(ENOMEM));

    // Hands one frame to the encoder, or null to flush it, then writes out every packet that is
    // ready. Emptying it each time leaves it able to accept the next frame.
    const auto send = [&](const AVFrame* f) {
        checkWriting(avcodec_send_frame(context.get(), f));
        for (;;) {
            const int r = avcodec_receive_packet(context.get(), encoded.get());
            // EAGAIN means the encoder wants more input, EOF that the flush is complete; neither
            // is an error.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            checkWriting(r);
            av_packet_rescale_ts(encoded.get(), context->time_base, audio->time_base);
            encoded->stream_index = audio->index;
            checkWriting(av_interleaved_write_frame(output.get(), encoded.get()));
        }
    };

    // One chunk of up to 4,096 frames, split into encoder frames; only the
    // last frame of the whole track can be shorter than frame_size.
    constexpr std::size_t chunkFrames = 4096;
    const int frameSize = context->frame_size > 0 ? context->frame_size : static_cast<int>(chunkFrames);
    std::size_t position = 0;
    const auto writeChunk = [&] {
        // With a frame_size of 1,024, a track of 10,000 frames goes out in chunks of 4,096, 4,096
        // and 1,808, the last one split into 1,024 and 784.
        const std::size_t end = position + std::min(frames - position, chunkFrames);
        while (position < end) {
            const int count = static_cast<int>(std::min<std::size_t>(end - position, frameSize));
            // The encoder may still hold a reference to the previous buffer, so each round takes a
            // new one. Unref also resets the fields, and format, sample count and layout must be
            // set again before av_frame_get_buffer.
            av_frame_unref(frame.get());
            frame->nb_samples = count;
            frame->format = context->sample_fmt;
            frame->sample_rate = context->sample_rate;
            checkWriting(av_channel_layout_copy(&frame->ch_layout, &context->ch_layout));
            if (av_frame_get_buffer(frame.get(), 0) < 0)
                throw BatchError::encode("cannot allocate audio");
            for (int c = 0; c < n; ++c) {
                // Encoder channel c takes its samples from plane planeAt[c], which puts the
                // source's channels into the order of the encoder's layout.
                const float* from = planes[placement.planeAt[c]].data() + position;
                std::transform(from, from + count, reinterpret_cast<float*>(frame->extended_data[c]), finiteOrZero);
            }
            // Counted in samples, as the encoder's time base is 1/rate.
            frame->pts = audioStart + static_cast<std::int64_t>(position);
            send(frame.get());
            position += static_cast<std::size_t>(count);
        }
    };

    // Reads up to the next video packet and writes it; its time in seconds
    // (or none when unstamped), nothing at the end.
    const auto copyVideoPacket = [&]() -> std::optional<std::optional<double>> {
        for (;;) {
            // Read failures are reported as decode errors, write failures as encode errors.
            // Packets of streams that are not copied, the source's own sound among them, are
            // dropped below.
            const int r = av_read_frame(input, packet.get());
            if (r == AVERROR_EOF)
                return std::nullopt;
            if (r < 0)
                throw BatchError::decode(media::errorText(r));
            const auto found = std::ranges::find(videos, packet->stream_index, &VideoTrack::input);
            if (found == videos.end()) {
                av_packet_unref(packet.get());
                continue;
            }
            const AVRational from = input->streams[found->input]->time_base;
            // The origin in this stream's units: 1.4 s in a 1/90000 time base is 126,000, so a
            // packet stamped 126,000 moves to 0.
            const std::int64_t shift = av_rescale_q(origin, AV_TIME_BASE_Q, from);
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts -= shift;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts -= shift;
            av_packet_rescale_ts(packet.get(), from, found->output->time_base);
            packet->stream_index = found->output->index;
            // The byte position referred to the source file and means nothing in the new one.
            packet->pos = -1;
            // Packets arrive in decoding order, so dts rises steadily where pts can jump back and
            // forth with reordered frames. The time is worked out before the write, which takes
            // over the packet's contents and leaves it blank.
            const std::int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            std::optional<double> seconds;
            if (stamp != AV_NOPTS_VALUE)
                seconds = stamp * av_q2d(found->output->time_base);
            checkWriting(av_interleaved_write_frame(output.get(), packet.get()));
            return seconds;
        }
    };

    bool videoDone = videos.empty();
    bool audioDone = false;
    // Starting below any real time makes the first turn a video packet whenever there is a video
    // track.
    double videoSeconds = -std::numeric_limits<double>::infinity();  // last copied video time
    while (!videoDone || !audioDone) {
        throwIfCancelled(stop);
        // Feed whichever side is behind, so the muxer's queue stays short.
        const double audioSeconds = static_cast<double>(audioStart + static_cast<std::int64_t>(position)) / rate;
        // Once one side is done the other runs on alone. An unstamped video packet leaves
        // videoSeconds unchanged, so another video packet is read next.
        if (!audioDone && (videoDone || audioSeconds <= videoSeconds)) {
            if (position < frames)
                writeChunk();
            else {
                // All samples are in, so the encoder is flushed for the packets it still holds;
                // this must happen before the trailer.
                send(nullptr);
                audioDone = true;
            }
            continue;
        }
        const auto copied = copyVideoPacket();
        if (!copied)
            videoDone = true;
        else if (*copied)
            videoSeconds = std::max(videoSeconds, **copied);
    }
    // Writes out the packets still queued for interleaving and completes the index, so it comes
    // after both sides are finished.
    checkWriting(av_write_trailer(output.get()));
}

} // namespace tesmo::MediaEncoder
