/*
 * Checks that MediaEncoder::writeVideo copies a video's pictures unchanged and puts a new AAC
 * soundtrack in place of the old one. Sources are made on demand by the ffmpeg command line tool
 * and kept for the whole run, so tests share them and must not change them. A test synthesises
 * planes, writes a result into its own temporary folder, then opens that file again to compare
 * packets, tags, start times and the level of each channel. Failures, cancellation and odd sample
 * values have tests of their own.
 */
#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "MediaEncoder.hpp"
#include "MediaInfo.hpp"
#include "MediaLayer.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tesmo {
namespace {

using test::TempDir;

// Single quotes keep spaces and shell characters in a path from splitting the command. The path
// must not contain a single quote itself.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Sources made once per program: one second of test picture and a 440 Hz
// tone, H.264 when the tools have it, with a language and a title to keep.
const std::filesystem::path& videoSource(const std::string& name) {
    // Both statics last until the program ends, so the files stay usable across tests. A std::map
    // never moves its entries, so the references handed out stay valid as more sources are added.
    static TempDir dir;
    static std::map<std::string, std::filesystem::path> made;
    if (const auto found = made.find(name); found != made.end())
        return found->second;
    // Asked once, on the first call that has to make a file. The status of the pipeline is that of
    // grep, which is 0 when the encoder is listed; a missing tool therefore ends in the fallback
    // too.
    static const std::string videoCodec =
        std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264") == 0 ? "libx264" : "mpeg4";
    const std::filesystem::path out = dir / name;
    // Both the picture and the tone run without end, so the commands below set the length with -t.
    // At 10 pictures a second, one second holds 10.
    const std::string ffmpeg = "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 ";
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const std::string tagged = "-metadata:s:a:0 language=fra -metadata title=Kept ";
    // turned.mp4 is copied from clip.mp4, so this function calls itself; the statics are already
    // set up by then. For clip.m4v, -f ipod names the muxer outright instead of leaving the choice
    // to the extension.
    std::string command;
    if (name == "clip.mp4" || name == "clip.mov")
        command = ffmpeg + sine + "-t 1 -c:v " + videoCodec + " -c:a aac " + tagged + quoted(out);
    else if (name == "clip.m4v")
        command = ffmpeg + sine + "-t 1 -c:v " + videoCodec + " -c:a aac " + tagged + "-f ipod " + quoted(out);
    else if (name == "turned.mp4")
        command = "ffmpeg -nostdin -y -loglevel error -i " + quoted(videoSource("clip.mp4")) +
                  " -map 0 -c copy -metadata:s:v:0 rotate=90 " + quoted(out);
    else if (name == "late.mov")  // the sound starts half a second after the picture
        command = ffmpeg + "-itsoffset 0.5 " + sine + "-t 1.5 -c:v " + videoCodec + " -c:a aac " + quoted(out);
    else if (name == "late.ts")  // transport streams start their tracks well after 0
        command = ffmpeg + sine + "-t 1 -c:v " + videoCodec + " -c:a aac " + quoted(out);
    else if (name == "tone.mp4")
        command = "ffmpeg -nostdin -y -loglevel error " + sine + "-t 1 -c:a aac " + tagged + quoted(out);
    else if (name == "silent.mp4")
        command = ffmpeg + "-t 1 -c:v " + videoCodec + " " + quoted(out);
    else
        throw std::logic_error("no source named " + name);
    // A failed command throws and nothing is stored in the map, so the test fails with the
    // source's name and a later call tries again.
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(out))
        throw std::runtime_error("cannot make " + name);
    return made.emplace(name, out).first->second;
}

// Must be read as binary, or line endings could be changed on some platforms. A file that can't be
// opened gives an empty string.
std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stored packets of every video stream, in file order.
std::vector<std::vector<std::uint8_t>> videoPackets(const std::filesystem::path& path) {
    media::MediaFile file(path);
    const auto streams = file.videoStreams();
    std::vector<std::vector<std::uint8_t>> packets;
    media::PacketPtr packet(av_packet_alloc());
    // A negative result means the end of the file or an error, and either ends the list.
    while (av_read_frame(file.context(), packet.get()) >= 0) {
        if (std::ranges::find(streams, packet->stream_index) != streams.end())
            packets.emplace_back(packet->data, packet->data + packet->size);
        // Releases the data of skipped packets as well; av_read_frame fills the packet anew
        // without freeing what it held.
        av_packet_unref(packet.get());
    }
    return packets;
}

// The pointers belong to file and are valid just as long as it is open. The vector itself may be
// dropped earlier, as callers do when they take front() from it.
std::vector<const AVStream*> audioStreams(const media::MediaFile& file) {
    std::vector<const AVStream*> streams;
    for (unsigned i = 0; i < file.context()->nb_streams; ++i)
        if (file.context()->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            streams.push_back(file.context()->streams[i]);
    return streams;
}

// A missing tag gives an empty string, so a comparison fails with a readable message instead of
// following a null pointer.
std::string metadata(const AVDictionary* dictionary, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
    return entry ? entry->value : "";
}

// A tone in one plane, silence in the others. A low tone survives the LFE
// channel's band limit.
std::vector<std::vector<float>> tonePlanes(int channels, int loud, std::size_t frames, double rate) {
    std::vector<std::vector<float>> planes(channels, std::vector<float>(frames, 0.0f));
    // Half of full scale gives a root mean square of 0.5 / √2, about 0.354, which the level checks
    // below build on. The index loud must be less than channels.
    for (std::size_t i = 0; i < frames; ++i)
        planes[loud][i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 100.0 * i / rate));
    return planes;
}

// Root mean square level of each decoded channel.
std::vector<double> channelLevels(const std::filesystem::path& path) {
    media::MediaFile file(path);
    // Read before the file is moved into the reader, which leaves it unusable. The file must have
    // sound, as the optional is not checked.
    const int stream = *file.audioStream();
    media::AudioReader reader(std::move(file), stream);
    std::vector<double> sums;
    std::size_t count = 0;
    while (reader.next()) {
        const int n = reader.channels();
        // The first buffer sets the size; later calls with the same channel count leave the
        // running sums alone.
        sums.resize(n, 0.0);
        const auto samples = reader.samples();
        // Samples are interleaved, so with two channels, sample 5 belongs to channel 1.
        for (std::size_t i = 0; i < samples.size(); ++i)
            sums[i % n] += double(samples[i]) * samples[i];
        count += static_cast<std::size_t>(reader.frames());
    }
    for (double& s : sums)
        s = std::sqrt(s / double(std::max<std::size_t>(count, 1)));
    return sums;
}

struct Case {
    std::string source;
    std::string destination;
    int channels;
    // The plane that carries the tone, counted from 0; the others are silent.
    int loud;
    double rate;
    std::string brand;  // the container's major brand
    double width;       // as displayed
    double height;
    // Zero means that no layout is passed to writeVideo.
    std::uint64_t sourceMask = 0;  // the source's speakers, when it names them
};

TEST(VideoWriterTest, CopiesVideoAndWritesTheNewSoundtrack) {
    // The extension picks the container whatever its case, so .MP4 still gives isom, and .mkv
    // falls back to QuickTime. Rows with the same channel count but another loud plane show that
    // channels aren't swapped on the way through AAC's own order. The turned source must keep its
    // rotation, hence 48x64.
    const Case cases[] = {
        {"clip.mp4", "out.mp4", 2, 1, 48000, "isom", 64, 48},
        {"clip.mp4", "out.MP4", 1, 0, 44100, "isom", 64, 48},
        {"clip.mov", "out.mov", 6, 3, 48000, "qt  ", 64, 48},
        {"clip.mov", "out6.mov", 6, 4, 48000, "qt  ", 64, 48},
        {"clip.m4v", "out.m4v", 2, 0, 48000, "M4V ", 64, 48},
        {"clip.mp4", "out.mkv", 8, 7, 48000, "qt  ", 64, 48},
        {"turned.mp4", "turned.mp4", 2, 0, 48000, "isom", 48, 64},
        {"clip.mp4", "side.mp4", 6, 4, 48000, "isom", 64, 48, AV_CH_LAYOUT_5POINT1},
        {"clip.mp4", "side2.mp4", 6, 5, 48000, "isom", 64, 48, AV_CH_LAYOUT_5POINT1},
        {"clip.mp4", "wide.mp4", 8, 6, 48000, "isom", 64, 48, AV_CH_LAYOUT_7POINT1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination + " with " + std::to_string(c.channels) + " channels");
        TempDir dir;
        const auto& source = videoSource(c.source);
        const std::string before = bytesOf(source);
        // At 48 kHz this is 29,000 frames, about 0.6 s. That is shorter than the picture and no
        // multiple of AAC's 1,024 frames, so the last block is only partly filled.
        const auto planes = tonePlanes(c.channels, c.loud, 5000 + static_cast<std::size_t>(c.rate / 2), c.rate);
        const auto destination = dir / c.destination;
        // Declared outside the condition because layout is a span that merely points into it.
        const auto record = media::channelLayoutRecord(c.sourceMask);
        std::optional<std::span<const std::uint8_t>> layout;
        if (c.sourceMask != 0)
            layout = record;
        MediaEncoder::writeVideo(planes, c.rate, layout, source, destination);

        // Writing must leave the source byte for byte as it was.
        EXPECT_EQ(bytesOf(source), before);
        const auto copied = videoPackets(destination);
        // Two empty lists would be equal, so the comparison below proves nothing without this.
        EXPECT_FALSE(copied.empty());
        // Equal bytes mean that the pictures were copied, not encoded again.
        EXPECT_EQ(copied, videoPackets(source));

        media::MediaFile file(destination);
        EXPECT_EQ(file.videoStreams().size(), 1u);
        const auto audio = audioStreams(file);
        // One track shows that the source's own sound was replaced rather than kept beside the new
        // one. It has to be an ASSERT, as audio[0] is read next.
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(audio[0]->codecpar->codec_id, AV_CODEC_ID_AAC);
        EXPECT_EQ(audio[0]->codecpar->ch_layout.nb_channels, c.channels);
        EXPECT_EQ(audio[0]->codecpar->sample_rate, static_cast<int>(c.rate));
        // The new track takes over the language of the one it replaces.
        EXPECT_EQ(metadata(audio[0]->metadata, "language"), "fra");
        EXPECT_EQ(metadata(file.context()->metadata, "title"), "Kept");
        EXPECT_EQ(metadata(file.context()->metadata, "major_brand"), c.brand);

        const auto info = MediaInfo::probe(destination);
        ASSERT_TRUE(info.videoSize.has_value());
        EXPECT_EQ(info.videoSize->width, c.width);
        EXPECT_EQ(info.videoSize->height, c.height);

        const auto levels = channelLevels(destination);
        ASSERT_EQ(static_cast<int>(levels.size()), c.channels);
        // The loud channel should come out near 0.354, a little less once padding is counted in.
        // Sound that leaked or landed in the wrong channel fails one of the two limits.
        for (int k = 0; k < c.channels; ++k) {
            if (k == c.loud)
                EXPECT_GT(levels[k], 0.2) << "channel " << k;
            else
                EXPECT_LT(levels[k], 0.05) << "channel " << k;
        }
    }
}

TEST(VideoWriterTest, Failures) {
    TempDir dir;
    const std::vector<std::vector<float>> stereo(2, std::vector<float>(4800, 0.0f));
    const std::vector<std::vector<float>> nine(9, std::vector<float>(4800, 0.0f));
    struct Failure {
        std::filesystem::path source;
        // Points at the local vectors above, so the table must not outlive them.
        const std::vector<std::vector<float>>* planes;
        BatchError expected;
    };
    const Failure failures[] = {
        {videoSource("silent.mp4"), &stereo, BatchError::noAudio("silent.mp4")},
        {videoSource("clip.mp4"), &nine, BatchError::encode("AAC holds up to 8 channels, not 9")},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.expected.what());
        try {
            MediaEncoder::writeVideo(*f.planes, 48000, std::nullopt, f.source, dir / "out.mp4");
            // Reached just when writeVideo returns normally. A different type of exception isn't
            // caught here and fails the test by itself.
            ADD_FAILURE() << "no error";
        } catch (const BatchError& error) {
            EXPECT_EQ(error, f.expected);
            EXPECT_STREQ(error.what(), f.expected.what());
        }
    }
    // The loop compares texts built by the same functions, so this pins down the wording itself.
    EXPECT_STREQ(BatchError::noAudio("silent.mp4").what(), "silent.mp4 has no audio track");
}

TEST(VideoWriterTest, CancellationStopsTheWrite) {
    TempDir dir;
    const auto& source = videoSource("clip.mp4");
    const std::string before = bytesOf(source);
    std::stop_source stop;
    // Stopped before the call, so the outcome doesn't depend on how fast the machine writes.
    stop.request_stop();
    const auto planes = tonePlanes(2, 0, 48000, 48000);
    EXPECT_THROW(MediaEncoder::writeVideo(planes, 48000, std::nullopt, source, dir / "out.mp4", stop.get_token()),
                 CancellationError);
    EXPECT_EQ(bytesOf(source), before);
}

TEST(VideoWriterTest, SoundKeepsItsPlaceOnTheTimeline) {
    TempDir dir;
    const auto& source = videoSource("late.mov");
    const auto planes = tonePlanes(2, 0, 24000, 48000);
    MediaEncoder::writeVideo(planes, 48000, std::nullopt, source, dir / "out.mov");
    media::MediaFile before(source);
    media::MediaFile after(dir / "out.mov");
    // A stream counts time in its own unit: a start of 24,000 at a time base of 1/48000 is 0.5 s.
    const auto start = [](const AVStream* s) { return s->start_time * av_q2d(s->time_base); };
    const AVStream* video = after.context()->streams[after.videoStreams().front()];
    const AVStream* sourceVideo = before.context()->streams[before.videoStreams().front()];
    EXPECT_NEAR(start(video), start(sourceVideo), 0.001);
    // Within the encoders' delays (1,024 frames each) of half a second.
    EXPECT_NEAR(start(audioStreams(before).front()), 0.5, 0.05);
    // Two delays of 1,024 frames at 48 kHz come to about 0.043 s, just inside the tolerance.
    EXPECT_NEAR(start(audioStreams(after).front()), 0.5, 0.05);
    EXPECT_EQ(videoPackets(dir / "out.mov"), videoPackets(source));
}

TEST(VideoWriterTest, TheResultStartsWhereTheEarliestTrackStarts) {
    TempDir dir;
    const auto& source = videoSource("late.ts");
    media::MediaFile before(source);
    const auto start = [](const AVStream* s) { return s->start_time * av_q2d(s->time_base); };
    const AVStream* sourceVideo = before.context()->streams[before.videoStreams().front()];
    const AVStream* sourceAudio = audioStreams(before).front();
    ASSERT_GT(start(sourceVideo), 0.5);  // what makes the case
    // The container's duration is counted in units of AV_TIME_BASE, which is a millionth of a
    // second.
    const double sourceSeconds = static_cast<double>(before.context()->duration) / AV_TIME_BASE;
    // As long as the source, so that the durations compared below should agree.
    const auto planes = tonePlanes(1, 0, static_cast<std::size_t>(48000 * sourceSeconds), 48000);
    for (const char* name : {"out.mp4", "out.mov"}) {
        SCOPED_TRACE(name);
        MediaEncoder::writeVideo(planes, 48000, std::nullopt, source, dir / name);
        media::MediaFile after(dir / name);
        const AVStream* video = after.context()->streams[after.videoStreams().front()];
        // Both tracks move by the same amount, which keeps the gap between them. With starts at
        // 1.40 and 1.42 s, the shift is 1.40 and the results are 0 and 0.02.
        const double shift = std::min(start(sourceVideo), start(sourceAudio));
        EXPECT_NEAR(start(video), start(sourceVideo) - shift, 0.01);
        // Within the encoder's delay (1,024 frames) of the source's offset between the tracks.
        EXPECT_NEAR(start(audioStreams(after).front()), start(sourceAudio) - shift, 0.03);
        // 0.1 s is the length of one picture at 10 a second.
        EXPECT_NEAR(static_cast<double>(after.context()->duration) / AV_TIME_BASE, sourceSeconds, 0.1);
        // Every picture is kept (the muxer rewrites H.264's start codes as lengths).
        EXPECT_EQ(videoPackets(dir / name).size(), videoPackets(source).size());
    }
}

TEST(VideoWriterTest, SourceWithoutVideoGivesOnlyTheNewSound) {
    TempDir dir;
    const auto planes = tonePlanes(1, 0, 48000, 48000);
    MediaEncoder::writeVideo(planes, 48000, std::nullopt, videoSource("tone.mp4"), dir / "out.mp4");
    media::MediaFile file(dir / "out.mp4");
    EXPECT_TRUE(file.videoStreams().empty());
    // The source's own sound must be gone, so a single stream is left.
    EXPECT_EQ(file.context()->nb_streams, 1u);
    EXPECT_EQ(audioStreams(file).size(), 1u);
    EXPECT_EQ(metadata(file.context()->metadata, "major_brand"), "isom");
}

TEST(VideoWriterTest, EmptySoundtrackStillCopiesTheVideo) {
    TempDir dir;
    const auto& source = videoSource("clip.mov");
    // Two channels without a single frame: the channel count is valid, but there is nothing to
    // encode.
    const std::vector<std::vector<float>> planes(2);
    MediaEncoder::writeVideo(planes, 48000, std::nullopt, source, dir / "out.mov");
    EXPECT_EQ(videoPackets(dir / "out.mov"), videoPackets(source));
}

// FFmpeg's AAC encoder refuses NaN and infinities; they are sent as silence.
TEST(VideoWriterTest, NonFiniteSamplesBecomeSilence) {
    TempDir dir;
    auto planes = tonePlanes(2, 0, 48000, 48000);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The three positions fall into different blocks of 1,024 frames, the 1st, 20th and 30th, and
    // cover both channels.
    planes[0][10] = nan;
    planes[0][20000] = inf;
    planes[1][30000] = -inf;
    MediaEncoder::writeVideo(planes, 48000, std::nullopt, videoSource("clip.mp4"), dir / "out.mp4");
    const auto levels = channelLevels(dir / "out.mp4");  // read below the decoder's own silencing
    ASSERT_EQ(levels.size(), 2u);
    // Three lost samples out of 48,000 barely move the level. A NaN that got through to the
    // decoded sound would make the sum NaN and fail the comparison.
    EXPECT_NEAR(levels[0], 0.5 / std::numbers::sqrt2, 0.05);
    EXPECT_LT(levels[1], 0.01);
}

} // namespace
} // namespace tesmo
