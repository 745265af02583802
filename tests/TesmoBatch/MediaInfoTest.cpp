/*
 * Checks how a media file is judged by name, probed for its properties, and turned into waveform
 * bins and thumbnails. The early tests need just names, format codes or sample arrays; the later
 * ones read fixture files. A probe result is compared field by field, or handed on to waveform,
 * which opens the file again through the url it carries. Thumbnails are asked for by path, without
 * a probe. Expected failures go through batchErrorOf, so that a test can compare both kind and
 * message.
 */
#include "BatchError.hpp"
#include "MediaFixtures.hpp"
#include "MediaInfo.hpp"
#include "MediaLayer.hpp"

#include <gtest/gtest.h>

using namespace tesmo;

namespace {

// Runs f and gives the kind of the BatchError it throws, copying the message to text when asked.
// Without a throw it records a failure first, so the placeholder kind it then returns can't let a
// test that expects unsupported pass. Exceptions of other types go through to the caller.
template <typename F>
BatchError::Kind batchErrorOf(F&& f, std::string* text = nullptr) {
    try {
        f();
    } catch (const BatchError& e) {
        if (text)
            *text = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no BatchError";
    return BatchError::Kind::unsupported;
}

} // namespace

// The last extension of the last path component decides, so "take.two.webm" counts and
// "dir.wav/notes" doesn't. A leading dot makes a hidden name, not an extension: ".wav" has none by
// std::filesystem's rules. Playlists such as m3u and pls are refused although they belong to audio
// players.
TEST(MediaInfo, CandidatesAreJudgedByTheLowerCasedExtension) {
    const struct {
        const char* name;
        bool candidate;
    } cases[] = {
        {"a.wav", true},  {"a.M4A", true},   {"a.Mp3", true},   {"a.flac", true},  {"a.aiff", true},
        {"a.aif", true},  {"a.aifc", true},  {"a.caf", true},   {"a.ogg", true},   {"a.opus", true},
        {"a.wma", true},  {"a.aac", true},   {"a.mp4", true},   {"a.MOV", true},   {"a.m4v", true},
        {"a.mkv", true},  {"a.webm", true},  {"a.avi", true},   {"a.3gp", true},   {"a.mpeg", true},
        {"a.ts", true},   {"a.txt", false},  {"a.jpg", false},  {"a.pdf", false},  {"a.m3u", false},
        {"README", false}, {"a.", false},    {".wav", false},   {"dir.wav/notes", false},
        {"K.WAV", true},  {"take.two.webm", true}, {"a.caf", true}, {"a.mts", true}, {"image.png", false},
        {"archive.zip", false}, {"wav", false}, {"list.pls", false}, {"list.m3u8", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaInfo::isCandidate(std::filesystem::path("/nowhere") / c.name), c.candidate) << c.name;
}

TEST(MediaInfo, CandidatesAreJudgedByTheNameNotTheContent) {
    test::TempDir dir;
    // A folder passes by its name too; probe is what refuses it later.
    std::filesystem::create_directory(dir / "take.wav");
    std::ofstream(dir / "text.mp3") << "not audio at all";
    std::ofstream(dir / "riff") << "RIFFxxxxWAVEfmt ";

    EXPECT_TRUE(MediaInfo::isCandidate(dir / "take.wav"));
    // Appending "" leaves a trailing separator and an empty filename, so the name has to be taken
    // from the component before it.
    EXPECT_TRUE(MediaInfo::isCandidate(dir / "take.wav" / ""));
    EXPECT_TRUE(MediaInfo::isCandidate(dir / "text.mp3"));
    EXPECT_FALSE(MediaInfo::isCandidate(dir / "riff"));
}

TEST(MediaInfo, FormatIdentifiersNameTheirCodecs) {
    // Packs four characters with the first in the highest byte: "alac" becomes 0x616C6163. The
    // step through uint8_t matters for bytes above 0x7F, which would sign-extend where char is
    // signed and overwrite the bytes beside them.
    const auto id = [](const char* s) {
        return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
               std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
    };
    // Codes without a name of their own are trimmed of spaces at both ends and upper-cased, and
    // count as lossy: " qd " gives "QD". The byte 0xE9 is taken as Latin-1 é, so it comes out as É
    // in UTF-8, the bytes C3 89.
    const struct {
        std::uint32_t format;
        const char* name;
        bool lossless;
    } cases[] = {
        {id("lpcm"), "PCM", true},  {id("alac"), "ALAC", true}, {id("flac"), "FLAC", true},
        {id("aac "), "AAC", false}, {id("aace"), "AAC", false}, {id("aach"), "AAC", false},
        {id("aacl"), "AAC", false}, {id("aacp"), "AAC", false}, {id(".mp3"), "MP3", false},
        {id("ac-3"), "AC-3", false}, {id("ec-3"), "AC-3", false}, {id("opus"), "Opus", false},
        {id("samr"), "SAMR", false}, {id("ima "), "IMA", false}, {id(" qd "), "QD", false},
        {id("\xE9tab"), "\xC3\x89TAB", false}, {id("stre"), "STRE", false},
    };
    for (const auto& c : cases) {
        const auto [name, lossless] = MediaInfo::codecForFormat(c.format);
        EXPECT_EQ(name, c.name) << c.name;
        EXPECT_EQ(lossless, c.lossless) << c.name;
    }
}

TEST(MediaInfo, PeaksSpreadOverTheFirstPlane) {
    std::vector<float> ramp(100);
    // Signs alternate and the size grows with the index, so each expected peak is known from its
    // position, and a peak that forgot the absolute value would show.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (i % 2 ? -1.0f : 1.0f) * float(i) / 100;
    const std::vector<std::vector<float>> one{ramp};
    const auto many = peaks(one, 160);
    ASSERT_EQ(many.size(), 160u);
    // With more bins than samples, a bin repeats the sample at 100 * j / 160 in integer division:
    // bin 3 reads sample 1, and bin 159 reads sample 99, the last.
    for (int j = 0; j < 160; ++j)
        EXPECT_FLOAT_EQ(many[j], float(100 * j / 160) / 100) << j;

    // Four bins hold 25 samples each, and the loudest is the last of them: 24, 49, 74 and 99.
    const auto few = peaks(one, 4);
    EXPECT_EQ(few, (std::vector<float>{0.24f, 0.49f, 0.74f, 0.99f}));

    // A bin takes the loudest value across the planes. The first pair peaks at 0.5 in plane 0, the
    // second at 0.9 in plane 1.
    const std::vector<std::vector<float>> two{{0.1f, -0.5f, 0.2f, 0.0f}, {-0.3f, 0.1f, 0.0f, 0.9f}};
    EXPECT_EQ(peaks(two, 2), (std::vector<float>{0.5f, 0.9f}));
    EXPECT_EQ(peaks(two, 0), std::vector<float>{});
    // No planes, or a plane without samples, still gives the number of bins asked for, all zero.
    EXPECT_EQ(peaks({}, 3), std::vector<float>(3, 0.0f));
    EXPECT_EQ(peaks(std::vector<std::vector<float>>{{}}, 2), std::vector<float>(2, 0.0f));
}

TEST(MediaInfo, ProbeReadsTheFirstAudioTrack) {
    const std::vector<std::uint8_t> surround = media::channelLayoutRecord(0x3F);  // 5.1 with back surrounds
    // 0x4 is the front centre bit of the channel mask, the speaker FFmpeg uses for mono.
    const std::vector<std::uint8_t> mono = media::channelLayoutRecord(0x4);
    const struct {
        const char* file;
        const char* codec;
        bool lossless;
        int bits;
        bool isFloat;
        int channels;
        double rate;
        double duration;
        // Rows with nullopt require that no layout is reported, rather than one made up from the
        // channel count.
        std::optional<std::vector<std::uint8_t>> layout;
    } cases[] = {
        {"stereo16.wav", "PCM", true, 16, false, 2, 48000, 1.0, std::nullopt},
        {"float.wav", "PCM", true, 32, true, 1, 48000, 1.0, mono},
        {"deep.flac", "FLAC", true, 24, false, 1, 44100, 0.5, mono},
        {"alac.m4a", "ALAC", true, 16, false, 1, 48000, 1.0, mono},
        {"aac.m4a", "AAC", false, 0, false, 1, 48000, 1.0, mono},
        {"tone.mp3", "MP3", false, 0, false, 1, 48000, 1.0, mono},
        {"tone.aiff", "PCM", true, 16, false, 1, 48000, 1.0, std::nullopt},
        {"surround.wav", "PCM", true, 16, false, 6, 48000, 1.0, surround},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto& path = test::mediaFixture(c.file);
        const MediaInfo info = MediaInfo::probe(path);
        EXPECT_EQ(info.url, path);
        EXPECT_EQ(info.kind, MediaInfo::Kind::audio);
        EXPECT_EQ(info.codec, c.codec);
        EXPECT_EQ(info.isLossless, c.lossless);
        // Lossy codecs store no sample width, so their rows expect 0.
        EXPECT_EQ(info.bitsPerSample, c.bits);
        EXPECT_EQ(info.isFloat, c.isFloat);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.sampleRate, c.rate);
        // 0.06 s is 2,880 frames at 48 kHz, enough for the padding that AAC and MP3 add to fill
        // whole frames.
        EXPECT_NEAR(info.duration, c.duration, 0.06);
        EXPECT_EQ(info.channelLayout, c.layout);
        EXPECT_EQ(info.videoSize, std::nullopt);
    }
}

TEST(MediaInfo, ProbeGivesVideosTheirDisplayedSize) {
    const struct {
        const char* file;
        // Both rows have the same two edges, swapped for the portrait file: the size is the one
        // after rotation. The codec checked below is still that of the sound.
        MediaInfo::Size size;
    } cases[] = {{"video.mp4", {64, 48}}, {"portrait.mp4", {48, 64}}};
    for (const auto& c : cases) {
        const MediaInfo info = MediaInfo::probe(test::mediaFixture(c.file));
        EXPECT_EQ(info.kind, MediaInfo::Kind::video) << c.file;
        EXPECT_EQ(info.videoSize, c.size) << c.file;
        EXPECT_EQ(info.codec, "AAC") << c.file;
        EXPECT_EQ(info.container(), "MP4") << c.file;
    }
}

TEST(MediaInfo, ProbeFailuresNameTheFile) {
    const struct {
        const char* file;
        BatchError::Kind kind;
        const char* text;
    } cases[] = {
        {"silent.mp4", BatchError::Kind::noAudio, "silent.mp4 has no audio track"},
        {"text.mp3", BatchError::Kind::unsupported, "Unsupported file type: text.mp3"},
        {"cut.m4a", BatchError::Kind::unsupported, "Unsupported file type: cut.m4a"},
        // A format FFmpeg knows, which it could not read: its message, not the file system's error.
        {"cut.flac", BatchError::Kind::decode, "Couldn\u2019t read the file: Input/output error"},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(batchErrorOf([&] { MediaInfo::probe(test::mediaFixture(c.file)); }, &text), c.kind) << c.file;
        EXPECT_EQ(text, c.text);
    }
    // Missing files and folders raise the file system's own exception, which batchErrorOf would
    // let through, so these are checked with EXPECT_THROW.
    EXPECT_THROW(MediaInfo::probe(test::mediaFixture("text.mp3").parent_path() / "gone.wav"),
                 std::filesystem::filesystem_error);
    test::TempDir dir;
    std::filesystem::create_directory(dir / "folder.wav");
    EXPECT_THROW(MediaInfo::probe(dir / "folder.wav"), std::filesystem::filesystem_error);
}

TEST(MediaInfo, ContainerIsTheUpperCasedExtension) {
    MediaInfo info;
    info.url = "/music/Take 3.final.m4a";
    EXPECT_EQ(info.container(), "M4A");
    info.url = "/music/untitled";
    EXPECT_EQ(info.container(), "");
}

TEST(MediaInfo, WaveformHoldsTheLoudestSamplePerBin) {
    const MediaInfo info = MediaInfo::probe(test::mediaFixture("stereo16.wav"));
    const auto bins = MediaInfo::waveform(info, 160);
    ASSERT_EQ(bins.size(), 160u);
    for (const float v : bins) {
        // At 160 bins over one second of 48 kHz sound, each bin covers 300 frames. The lower bound
        // shows that none was left empty.
        EXPECT_GT(v, 0.05f);
        EXPECT_LT(v, 0.2f);
    }

    // Silent bins stay zero; with a stated length of half the real one, the
    // tone after it all lands in the last bin.
    MediaInfo rise = MediaInfo::probe(test::mediaFixture("rise.wav"));
    const auto full = MediaInfo::waveform(rise, 10);
    for (int j = 0; j < 10; ++j)
        EXPECT_EQ(full[j] > 0.05f, j >= 5) << j << ": " << full[j];
    // Bins are now 0.05 s wide, so the first nine end at 0.45 s, before the tone begins at 0.5 s.
    // Sound past the stated end must be folded into bin 9, not written beyond the array.
    rise.duration = 0.5;
    const auto squeezed = MediaInfo::waveform(rise, 10);
    for (int j = 0; j < 9; ++j)
        EXPECT_EQ(squeezed[j], 0.0f) << j;
    EXPECT_GT(squeezed[9], 0.05f);

    // The fields still describe a file with sound, but waveform goes by what it finds at url.
    MediaInfo silent = info;
    silent.url = test::mediaFixture("silent.mp4");
    EXPECT_EQ(batchErrorOf([&] { MediaInfo::waveform(silent, 160); }), BatchError::Kind::noAudio);
}

TEST(MediaInfo, ThumbnailsFitTheLargestEdgeAndAreTurnedForDisplay) {
    // maxPixels limits the longer edge after rotation and never enlarges: 64x48 stays as it is at
    // 480 and halves to 32x24 at 32. The file without sound has a thumbnail although probe refuses
    // it.
    const struct {
        const char* file;
        double maxPixels;
        int width, height;
    } cases[] = {
        {"video.mp4", 480, 64, 48},   {"video.mp4", 32, 32, 24},       {"silent.mp4", 480, 64, 48},
        {"portrait.mp4", 480, 48, 64}, {"portrait.mp4", 32, 24, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto image = MediaInfo::thumbnail(test::mediaFixture(c.file), c.maxPixels);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        // Four bytes a pixel, with no padding at the end of a row; the red lambda below relies on
        // this.
        EXPECT_EQ(image->rgba.size(), std::size_t(c.width) * c.height * 4);
    }

    // The matrix turns the picture a quarter to the left: the white left half ends at the bottom.
    const auto turned = MediaInfo::thumbnail(test::mediaFixture("halves-turned.mp4"), 480);
    ASSERT_TRUE(turned);
    ASSERT_EQ(turned->width, 48);
    ASSERT_EQ(turned->height, 64);
    // The first byte of a pixel is enough for black and white. Pixel (24, 56) starts at (56 * 48 +
    // 24) * 4 = 10848.
    const auto red = [&](int x, int y) { return turned->rgba[(std::size_t(y) * turned->width + x) * 4]; };
    EXPECT_LT(red(24, 8), 40);
    EXPECT_GT(red(24, 56), 215);
    // Points near opposite corners show that the turned picture fills the whole frame. The limits
    // 40 and 215 leave room for lossy coding.
    EXPECT_LT(red(2, 2), 40);
    EXPECT_GT(red(45, 61), 215);
}

TEST(MediaInfo, FilesWithoutPicturesHaveNoThumbnail) {
    for (const char* file : {"stereo16.wav", "text.mp3", "cut.m4a"})
        EXPECT_FALSE(MediaInfo::thumbnail(test::mediaFixture(file), 480)) << file;
    // Even a missing file gives an empty result here, where probe would throw.
    EXPECT_FALSE(MediaInfo::thumbnail(test::mediaFixture("text.mp3").parent_path() / "gone.mp4", 480));
}

// Passes whichever way a file fails, as long as nothing but a BatchError leaves probe or waveform.
TEST(MediaInfo, DamagedFilesFailWithABatchErrorOrDecode) {
    for (const char* file : {"junk.wav", "junk.flac", "junk.m4a", "junk.mp3", "junk.mp4", "cut.m4a", "empty.wav"}) {
        SCOPED_TRACE(file);
        const auto& path = test::mediaFixture(file);
        try {
            const MediaInfo info = MediaInfo::probe(path);
            // Probe may accept a damaged file whose header survived, so decoding gets its own try.
            try {
                MediaInfo::waveform(info, 160);
            } catch (const BatchError&) {
            }
        } catch (const BatchError&) {
        }
        // Stands outside the try blocks on purpose: thumbnail has to report failure by an empty
        // result, and an exception here fails the test.
        MediaInfo::thumbnail(path, 480);
    }
}
