/*
 * Checks the two decisions made before anything is encoded: which container and codec a source
 * gets, and under which name the result is stored. OutputPlan::resolve is fed hand-made MediaInfo
 * values, so the first part needs no media files. MediaEncoder::outputURL is run against a
 * temporary folder whose contents grow from step to step, so the order of the steps in that test
 * matters.
 */
#include "MediaEncoder.hpp"
#include "OutputPlan.hpp"
#include "TestSupport.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace tesmo;
using C = OutputPlan::Codec;

namespace {

// Describes a source without a file behind it: /music need not exist, as resolve has to decide
// from these fields alone. The defaults stand for a 16-bit stereo audio file, and fields not set
// here keep their own defaults.
MediaInfo source(std::string name, std::string codec, bool lossless, int bits = 16, bool isFloat = false,
                 int channels = 2, MediaInfo::Kind kind = MediaInfo::Kind::audio) {
    MediaInfo info;
    info.url = "/music/" + name;
    info.kind = kind;
    info.codec = std::move(codec);
    info.isLossless = lossless;
    info.bitsPerSample = bits;
    info.isFloat = isFloat;
    info.channels = channels;
    return info;
}

// The other settings keep their defaults, so a row of the table differs by format alone.
BatchSettings withFormat(OutputFormat format) {
    BatchSettings settings;
    settings.format = format;
    return settings;
}

} // namespace

// Automatic keeps a lossless source lossless. A width of 16 is kept, while 0, 8 and 20 become 24;
// 32-bit float stays float in WAV and CAF but becomes 24-bit integer in AIFC. PCM under an
// extension without a rule, or with none, goes to wav, and lossy sources go to m4a with AAC. A
// lossless format chosen outright gives 24 bits even for a 16-bit source. MP3 holds two channels
// at most, so three or more turn into AAC.
TEST(OutputPlan, ResolvesAudioByFormatAndSource) {
    // For video the chosen format has no effect: the sound becomes AAC and the plan's last flag is
    // true. The extensions mp4, m4v and mov are kept, and mkv and avi become mov.
    const auto video = MediaInfo::Kind::video;
    struct Case {
        MediaInfo info;
        OutputFormat format;
        // The third argument of pcm is true in the rows for aif, aiff and aifc, and in no others.
        OutputPlan plan;
        const char* label;
    } const cases[] = {
        {source("a.flac", "FLAC", true, 16), OutputFormat::automatic, {"flac", C::flac(16), false}, "FLAC · 16-bit"},
        {source("a.flac", "FLAC", true, 0), OutputFormat::automatic, {"flac", C::flac(24), false}, "FLAC · 24-bit"},
        {source("a.m4a", "ALAC", true, 16), OutputFormat::automatic, {"m4a", C::alac(16), false}, "M4A · ALAC 16-bit"},
        {source("a.m4a", "ALAC", true, 24), OutputFormat::automatic, {"m4a", C::alac(24), false}, "M4A · ALAC 24-bit"},
        {source("f.wav", "PCM", true, 32, true), OutputFormat::automatic, {"wav", C::pcm(32, true, false), false},
         "WAV · 32-bit float"},
        {source("e.wav", "PCM", true, 8), OutputFormat::automatic, {"wav", C::pcm(24, false, false), false}, "WAV · 24-bit"},
        {source("t.wav", "PCM", true, 20), OutputFormat::automatic, {"wav", C::pcm(24, false, false), false}, "WAV · 24-bit"},
        {source("take.WAV", "PCM", true, 16), OutputFormat::automatic, {"wav", C::pcm(16, false, false), false},
         "WAV · 16-bit"},
        {source("a.w64", "PCM", true, 16), OutputFormat::automatic, {"wav", C::pcm(16, false, false), false}, "WAV · 16-bit"},
        {source("a.snd", "PCM", true, 24), OutputFormat::automatic, {"wav", C::pcm(24, false, false), false}, "WAV · 24-bit"},
        {source("noext", "PCM", true, 16), OutputFormat::automatic, {"wav", C::pcm(16, false, false), false}, "WAV · 16-bit"},
        {source("a.caf", "PCM", true, 32, true), OutputFormat::automatic, {"caf", C::pcm(32, true, false), false},
         "CAF · 32-bit float"},
        {source("a.aif", "PCM", true, 16), OutputFormat::automatic, {"aif", C::pcm(16, false, true), false}, "AIF · 16-bit"},
        {source("a.aiff", "PCM", true, 16), OutputFormat::automatic, {"aiff", C::pcm(16, false, true), false},
         "AIFF · 16-bit"},
        {source("x.AIFC", "PCM", true, 32, true), OutputFormat::automatic, {"aifc", C::pcm(24, false, true), false},
         "AIFC · 24-bit"},
        {source("a.mp3", "MP3", false, 0), OutputFormat::automatic, {"m4a", C::aac(), false}, "M4A · AAC"},
        {source("a.m4a", "AAC", false, 0), OutputFormat::automatic, {"m4a", C::aac(), false}, "M4A · AAC"},
        {source("a.opus", "Opus", false, 0), OutputFormat::automatic, {"m4a", C::aac(), false}, "M4A · AAC"},
        {source("a.mp3", "MP3", false, 0), OutputFormat::wav, {"wav", C::pcm(24, false, false), false}, "WAV · 24-bit"},
        {source("a.wav", "PCM", true), OutputFormat::aiff, {"aiff", C::pcm(24, false, true), false}, "AIFF · 24-bit"},
        {source("a.wav", "PCM", true), OutputFormat::flac, {"flac", C::flac(24), false}, "FLAC · 24-bit"},
        {source("a.wav", "PCM", true), OutputFormat::alac, {"m4a", C::alac(24), false}, "M4A · ALAC 24-bit"},
        {source("a.flac", "FLAC", true), OutputFormat::aac, {"m4a", C::aac(), false}, "M4A · AAC"},
        {source("a.wav", "PCM", true, 16, false, 1), OutputFormat::mp3, {"mp3", C::mp3(), false}, "MP3 · VBR"},
        {source("a.wav", "PCM", true, 16, false, 2), OutputFormat::mp3, {"mp3", C::mp3(), false}, "MP3 · VBR"},
        {source("a.wav", "PCM", true, 16, false, 3), OutputFormat::mp3, {"m4a", C::aac(), false}, "M4A · AAC"},
        {source("a.wav", "PCM", true, 16, false, 6), OutputFormat::mp3, {"m4a", C::aac(), false}, "M4A · AAC"},
        {source("clip.MP4", "AAC", false, 0, false, 2, video), OutputFormat::automatic, {"mp4", C::aac(), true}, "MP4 · AAC"},
        {source("clip.m4v", "AAC", false, 0, false, 2, video), OutputFormat::wav, {"m4v", C::aac(), true}, "M4V · AAC"},
        {source("clip.mov", "PCM", true, 16, false, 2, video), OutputFormat::flac, {"mov", C::aac(), true}, "MOV · AAC"},
        {source("clip.mkv", "Opus", false, 0, false, 2, video), OutputFormat::mp3, {"mov", C::aac(), true}, "MOV · AAC"},
        {source("clip.avi", "MP3", false, 0, false, 2, video), OutputFormat::automatic, {"mov", C::aac(), true}, "MOV · AAC"},
    };
    for (const auto& c : cases) {
        const OutputPlan plan = OutputPlan::resolve(c.info, withFormat(c.format));
        EXPECT_EQ(plan, c.plan) << c.info.url << " as " << rawValue(c.format);
        // The label names the codec where the extension leaves it open: m4a may hold ALAC or AAC,
        // so it reads "M4A · ALAC 16-bit", while flac gives just "FLAC · 16-bit".
        EXPECT_EQ(plan.label(), c.label) << c.info.url;
    }
}

TEST(OutputPlan, CodecsAreEqualByCaseAndPayload) {
    EXPECT_EQ(C::pcm(24, false, true), C::pcm(24, false, true));
    EXPECT_NE(C::pcm(24, false, true), C::pcm(24, false, false));
    // The same width in another codec is still a different codec.
    EXPECT_NE(C::flac(24), C::alac(24));
    EXPECT_NE(C::flac(16), C::flac(24));
    EXPECT_EQ(C::aac(), C::aac());
    EXPECT_NE(C::aac(), C::mp3());
    EXPECT_EQ((OutputPlan{"wav", C::pcm(16, false, false), false}.label()), "WAV · 16-bit");
    // A float PCM label ignores its width.
    EXPECT_EQ((OutputPlan{"caf", C::pcm(64, true, false), false}.label()), "CAF · 32-bit float");
}

TEST(OutputURL, ChoosesAFreeNameBesideOrInAFolder) {
    test::TempDir dir;
    // Content doesn't matter; a name counts as taken once something holds it. The temporary stream
    // closes at the end of the statement, so the file exists when the next line runs.
    const auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
    touch(dir / "talk.wav");
    touch(dir / "song.final.flac");

    BatchSettings beside;
    EXPECT_EQ(MediaEncoder::outputURL(dir / "talk.wav", "wav", beside), dir / "talk-enhanced.wav");
    // Just the last extension is replaced, so ".final" stays part of the name.
    EXPECT_EQ(MediaEncoder::outputURL(dir / "song.final.flac", "m4a", beside), dir / "song.final-enhanced.m4a");

    // Numbering starts at 2 and goes up to the first free name. With the plain name and 2 both
    // taken, the result is 3.
    touch(dir / "talk-enhanced.wav");
    touch(dir / "talk-enhanced 2.wav");
    EXPECT_EQ(MediaEncoder::outputURL(dir / "talk.wav", "wav", beside), dir / "talk-enhanced 3.wav");

    // A folder of that name counts as taken too.
    std::filesystem::create_directory(dir / "talk-enhanced.m4a");
    EXPECT_EQ(MediaEncoder::outputURL(dir / "talk.wav", "m4a", beside), dir / "talk-enhanced 2.m4a");

    // A dangling symbolic link holds its name as well.
    std::filesystem::create_symlink(dir / "nowhere", dir / "talk-enhanced.aiff");
    EXPECT_EQ(MediaEncoder::outputURL(dir / "talk.wav", "aiff", beside), dir / "talk-enhanced 2.aiff");

    // Without a suffix the source itself is never the result.
    BatchSettings bare;
    bare.suffix = "";
    // An empty suffix makes the first candidate the source itself, so numbering begins at once.
    EXPECT_EQ(MediaEncoder::outputURL(dir / "talk.wav", "wav", bare), dir / "talk 2.wav");
    // The folder sub is never made, so on POSIX systems a look at the disk through it finds
    // nothing. The source still has to be recognised, and the result keeps the path as it was
    // spelled.
    EXPECT_EQ(MediaEncoder::outputURL(dir / "sub" / ".." / "talk.wav", "wav", bare), dir / "sub" / ".." / "talk 2.wav");

    // A folder that does not exist yet holds nothing, so the first name is free.
    BatchSettings elsewhere;
    elsewhere.destination = Destination::Folder{(dir / "out" / "later").string()};
    EXPECT_EQ(MediaEncoder::outputURL(dir / "talk.wav", "flac", elsewhere), dir / "out" / "later" / "talk-enhanced.flac");
    // Choosing a name creates nothing; making the folder is left to a later step.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}
