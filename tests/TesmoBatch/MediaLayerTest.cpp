/*
 * Checks the layer over FFmpeg that opens files, names codecs, builds channel layout records and
 * decodes sound. A MediaFile is opened first and asked for its streams; an AudioReader then takes
 * it over and hands out one buffer per call of next until the sound ends.
 */
#include "MediaFixtures.hpp"
#include "MediaLayer.hpp"

#include <gtest/gtest.h>

using namespace tesmo;
using namespace tesmo::media;

// The sample format in a pcm name is dropped. Names the table doesn't hold, such as vorbis, are
// upper-cased and count as lossy.
TEST(MediaLayer, CodecNamesFollowTheTable) {
    const struct {
        const char* ffmpeg;
        CodecName expected;
    } cases[] = {
        {"pcm_s16le", {"PCM", true}}, {"pcm_f32be", {"PCM", true}}, {"pcm_s24le", {"PCM", true}},
        {"alac", {"ALAC", true}},     {"flac", {"FLAC", true}},     {"aac", {"AAC", false}},
        {"mp3", {"MP3", false}},      {"ac3", {"AC-3", false}},     {"eac3", {"AC-3", false}},
        {"opus", {"Opus", false}},    {"vorbis", {"VORBIS", false}}, {"wmav2", {"WMAV2", false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(codecName(c.ffmpeg), c.expected) << c.ffmpeg;
}

TEST(MediaLayer, ChannelLayoutRecordIsTagBitmapAndOneEmptyDescription) {
    const auto bytes = channelLayoutRecord(0x60F);  // 5.1 with side surrounds
    ASSERT_EQ(bytes.size(), 32u);
    // Three little-endian words: the tag 0x00010000, the mask 0x60F as 0F 06 00 00, and a count of
    // zero. The 20 bytes after them are the empty description.
    const std::vector<std::uint8_t> head{0x00, 0x00, 0x01, 0x00, 0x0F, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 12), head);
    for (std::size_t i = 12; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], 0) << i;
}

TEST(MediaLayer, UnknownFileOpensUnreadableAndMissingFileIsAFileSystemError) {
    const MediaFile text(test::mediaFixture("text.mp3"));
    EXPECT_FALSE(text.isReadable());
    EXPECT_FALSE(text.audioStream());
    EXPECT_TRUE(text.videoStreams().empty());
    EXPECT_THROW(MediaFile(test::mediaFixture("text.mp3").parent_path() / "nowhere.wav"),
                 std::filesystem::filesystem_error);
    // An unknown format isn't damage; a message is kept just for a recognised file that fails, as
    // in the next test.
    EXPECT_FALSE(text.damage());
}

// FFmpeg's errors while it reads a file it recognised are about the content,
// never the file system's (which is asked first).
TEST(MediaLayer, FileCutShortKeepsFFmpegsMessage) {
    const MediaFile cut(test::mediaFixture("cut.flac"));
    EXPECT_FALSE(cut.isReadable());
    EXPECT_EQ(cut.damage(), "Input/output error");
    EXPECT_THROW(MediaFile(test::mediaFixture("cut.flac").parent_path()), std::filesystem::filesystem_error);
}

TEST(MediaLayer, ReaderGivesInterleavedBuffersOfTheStreamsShape) {
    MediaFile file(test::mediaFixture("surround.wav"));
    ASSERT_TRUE(file.audioStream());
    // The reader takes ownership, so file must not be used after this line.
    AudioReader reader(std::move(file), 0);
    std::size_t frames = 0;
    float peak = 0;
    while (reader.next()) {
        ASSERT_EQ(reader.channels(), 6);
        // Samples count every channel while frames count moments in time.
        ASSERT_EQ(reader.samples().size(), static_cast<std::size_t>(reader.frames()) * 6);
        frames += static_cast<std::size_t>(reader.frames());
        for (const float v : reader.samples())
            peak = std::max(peak, std::abs(v));
    }
    // The total over all buffers shows that none is lost at the end.
    EXPECT_EQ(frames, 48000u);
    EXPECT_GT(peak, 0.05f);
    EXPECT_LE(peak, 1.0f);
}
