/*
 * Decodes small media files and checks the planes, frame counts, progress values, errors and
 * cancellation that result. Most tests name a fixture, which is made on first use, probe it into a
 * MediaInfo and hand both to MediaDecoder::decode; some alter or hand-fill the MediaInfo so that
 * its claims differ from the file. PCMReader is also driven directly, to show what its callback
 * receives and that its exceptions get out. The expected numbers follow from the commands that
 * make the fixtures, so the two must change together.
 */
#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "MediaDecoder.hpp"
#include "MediaFixtures.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace tesmo;

namespace {

DecodedAudio decodeFixture(const char* name, MediaDecoder::Progress progress = {}, std::stop_token stop = {}) {
    const auto& path = test::mediaFixture(name);
    return MediaDecoder::decode(path, MediaInfo::probe(path), progress, stop);
}

// Catches BatchError alone, so another exception type leaves the helper and fails the test. If
// nothing is thrown, the failure is recorded and unsupported is returned, a kind no test here
// expects.
BatchError::Kind batchErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const BatchError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no BatchError";
    return BatchError::Kind::unsupported;
}

} // namespace

TEST(MediaDecoder, OneSecondOfStereoGivesTwoFullPlanes) {
    std::vector<double> progress;
    const DecodedAudio audio = decodeFixture("stereo16.wav", [&](double f) { progress.push_back(f); });
    ASSERT_EQ(audio.planes.size(), 2u);
    EXPECT_EQ(audio.planes[0].size(), 48000u);
    EXPECT_EQ(audio.planes[1].size(), 48000u);
    EXPECT_EQ(audio.frames(), 48000u);
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_DOUBLE_EQ(audio.seconds(), 1.0);
    // The fixture is a mono sine spread over two channels, so the planes must match exactly.
    EXPECT_EQ(audio.planes[0], audio.planes[1]);
    // Room for the stated length plus 4,096 was reserved before the first append; nothing regrew.
    EXPECT_EQ(audio.planes[0].capacity(), 52096u);
    EXPECT_EQ(audio.planes[1].capacity(), 52096u);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::ranges::is_sorted(progress));
    // The divisor includes the 4,096 spare frames, so a file of exactly the stated length ends
    // near 0.92, not at 1.
    EXPECT_DOUBLE_EQ(progress.back(), 48000.0 / 52096.0);
}

TEST(MediaDecoder, ProgressStopsAtOneWhenTheFileOutrunsItsStatedLength) {
    const auto& path = test::mediaFixture("stereo16.wav");
    MediaInfo info = MediaInfo::probe(path);
    info.duration = 0.5;  // expected = 24,000 + 4,096 frames
    double last = 0;
    const DecodedAudio audio = MediaDecoder::decode(path, info, [&](double f) { last = f; });
    EXPECT_EQ(audio.frames(), 48000u);
    // Without a ceiling this would be 48,000 / 28,096, about 1.71.
    EXPECT_EQ(last, 1.0);
}

TEST(MediaDecoder, AnOverstatedDurationReservesNoMoreThanTheFileHolds) {
    const auto& path = test::mediaFixture("overstated.mp3");
    const MediaInfo info = MediaInfo::probe(path);
    ASSERT_GT(info.duration, 1e7);  // the claim reaches the probe
    const DecodedAudio audio = MediaDecoder::decode(path, info);
    EXPECT_NEAR(static_cast<double>(audio.frames()), 48000, 2000);
    // The file's size limits the reservation, at 16 frames a byte plus the usual 4,096. The
    // claimed duration alone would ask for more than 1e7 * 48,000 frames.
    EXPECT_LE(audio.planes[0].capacity(), std::filesystem::file_size(path) * 16 + 4096);
}

TEST(MediaDecoder, EveryFormatDecodesToItsLength) {
    // Frame counts follow from the fixtures: deep.flac is 0.5 s at 44,100 Hz, or 22,050 frames,
    // and cut.wav keeps 96,000 bytes of 4-byte stereo frames, or 24,000.
    const struct {
        const char* file;
        std::size_t channels;
        std::size_t frames;
        std::size_t tolerance;  // lossy codecs may pad or trim an encoder frame
    } cases[] = {
        {"float.wav", 1, 48000, 0},  {"deep.flac", 1, 22050, 0},   {"alac.m4a", 1, 48000, 0},
        {"tone.aiff", 1, 48000, 0},  {"surround.wav", 6, 48000, 0}, {"aac.m4a", 1, 48000, 1024},
        {"tone.mp3", 1, 48000, 1152}, {"video.mp4", 1, 48000, 1024}, {"cut.wav", 2, 24000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const DecodedAudio audio = decodeFixture(c.file);
        ASSERT_EQ(audio.planes.size(), c.channels);
        for (const auto& plane : audio.planes)
            EXPECT_EQ(plane.size(), audio.frames());
        EXPECT_NEAR(double(audio.frames()), double(c.frames), double(c.tolerance));
        float peak = 0;
        for (const auto& plane : audio.planes)
            for (const float v : plane)
                peak = std::max(peak, std::abs(v));
        EXPECT_GT(peak, 0.05f);  // a tone of level 1/8, give or take codec and mixing
        EXPECT_LT(peak, 0.2f);
    }
}

TEST(MediaDecoder, ATenthOfASecondIsTheShortestFile) {
    // 2,205 samples at 44,100 Hz last 0.05 s. The 4,410 of tenth.wav last exactly 0.1 s and must
    // pass, so the limit itself is allowed.
    EXPECT_EQ(batchErrorOf([] { decodeFixture("short.wav"); }), BatchError::Kind::tooShort);
    try {
        decodeFixture("short.wav");
    } catch (const BatchError& e) {
        EXPECT_STREQ(e.what(), "short.wav is too short (under 0.1 s)");
    }
    EXPECT_EQ(decodeFixture("tenth.wav").frames(), 4410u);
}

TEST(MediaDecoder, FilesWithoutSoundOrSamplesHaveNoAudio) {
    const auto& empty = test::mediaFixture("empty.wav");
    // Filled in by hand so that the errors below come from decode and not from a probe.
    MediaInfo info;
    info.url = empty;
    info.sampleRate = 48000;
    info.duration = 1;
    EXPECT_EQ(batchErrorOf([&] { MediaDecoder::decode(empty, info); }), BatchError::Kind::noAudio);
    const auto& silent = test::mediaFixture("silent.mp4");
    EXPECT_EQ(batchErrorOf([&] { MediaDecoder::decode(silent, info); }), BatchError::Kind::noAudio);
    const auto& text = test::mediaFixture("text.mp3");
    EXPECT_EQ(batchErrorOf([&] { MediaDecoder::decode(text, info); }), BatchError::Kind::noAudio);
    // Damaged rather than soundless: FFmpeg's reason.
    const auto& cut = test::mediaFixture("cut.flac");
    EXPECT_EQ(batchErrorOf([&] { MediaDecoder::decode(cut, info); }), BatchError::Kind::decode);
}

TEST(MediaDecoder, CancellationEndsTheDecodeAtTheNextBuffer) {
    std::stop_source source;
    int calls = 0;
    // The first progress report requests the stop from inside the decode, so a second report would
    // mean that another buffer was handled before the token was checked.
    EXPECT_THROW(decodeFixture("long.wav", [&](double) { ++calls, source.request_stop(); }, source.get_token()),
                 CancellationError);
    EXPECT_EQ(calls, 1);

    // A stop requested beforehand must be noticed before the first report.
    std::stop_source stopped;
    stopped.request_stop();
    calls = 0;
    EXPECT_THROW(decodeFixture("long.wav", [&](double) { ++calls; }, stopped.get_token()), CancellationError);
    EXPECT_EQ(calls, 0);
}

TEST(PCMReader, FailuresOfTheBodyPassThrough) {
    // Not derived from std::exception, so the test passes only if the reader lets an arbitrary
    // type through unchanged.
    struct Stop {};
    int calls = 0;
    EXPECT_THROW(PCMReader::read(test::mediaFixture("stereo16.wav"),
                                 [&](std::span<const float> samples, int frames, int channels) {
                                     // Samples arrive interleaved: the span holds frames times
                                     // channels values.
                                     EXPECT_EQ(samples.size(), std::size_t(frames) * 2);
                                     ++calls;
                                     EXPECT_GT(frames, 0);
                                     EXPECT_EQ(channels, 2);
                                     throw Stop{};
                                 }),
                 Stop);
    EXPECT_EQ(calls, 1);
}

TEST(MediaDecoder, NonFiniteSamplesAreReadAsSilence) {
    const DecodedAudio clean = decodeFixture("float.wav");
    const DecodedAudio damaged = decodeFixture("nonfinite.wav");
    ASSERT_EQ(damaged.planes.size(), 1u);
    ASSERT_EQ(damaged.frames(), clean.frames());
    std::vector<float> expected = clean.planes[0];
    // The damaged places include the first and last samples, 0 and 47,999, so the edges are
    // covered too.
    for (const auto& [index, value] : test::nonFiniteSamples())
        expected[index] = 0.0f;
    EXPECT_EQ(damaged.planes[0], expected);  // every other sample as it was

    // The preview reads through the same reader.
    const auto& path = test::mediaFixture("nonfinite.wav");
    for (const float peak : MediaInfo::waveform(MediaInfo::probe(path), 160))
        ASSERT_TRUE(std::isfinite(peak));
}
