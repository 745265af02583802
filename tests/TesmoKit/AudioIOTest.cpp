/*
 * Tests resampling, WAV writing and loading with signals whose correct result is known in advance.
 * Resampled sines are measured by correlating them with a sine and cosine at a chosen frequency,
 * and then compared sample by sample with a sine made directly at the target rate. File tests work
 * in a temporary directory and either write a clip and load it back, or load a file whose bytes
 * were laid out by hand, so that loading is also tested apart from the writer.
 */
#include "AudioIO.hpp"
#include "FfmpegAudio.hpp"
#include "TesmoError.hpp"
#include "TestSupport.hpp"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>

using namespace tesmo;

namespace {

AudioClip sine(double frequency, int rate, std::size_t n, float level = 0.5f) {
    AudioClip clip{std::vector<float>(n), rate};
    for (std::size_t i = 0; i < n; ++i)
        clip.samples[i] = level * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return clip;
}

// Amplitude of the component at `frequency` over the middle of the clip.
double amplitudeAt(const AudioClip& clip, double frequency) {
    // Measures the middle half, away from the ends, where a resampling filter runs out of
    // neighbouring samples.
    const std::size_t n = clip.samples.size(), a = n / 4, b = 3 * n / 4;
    double re = 0, im = 0;
    for (std::size_t i = a; i < b; ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / clip.sampleRate;
        re += clip.samples[i] * std::cos(phase);
        im += clip.samples[i] * std::sin(phase);
    }
    // A sine of amplitude A correlates to A / 2 per sample, hence the factor 2. Combining both
    // sums with hypot makes the result independent of the phase.
    return 2 * std::hypot(re, im) / double(b - a);
}

} // namespace

TEST(AudioIO, ResampledLengthsFollowTheRoundingRule) {
    // The exact length is n * to / from, and the fractional cases go up: 1 * 44100 / 8000 = 5.51
    // gives 6, 3 * 8000 / 48000 = 0.5 gives 1, and 100001 * 22050 / 48000 = 45937.96 gives 45938.
    const struct {
        std::size_t n;
        int from, to;
        std::size_t expected;
    } cases[] = {{16000, 16000, 48000, 48000}, {44100, 44100, 16000, 16000}, {1, 8000, 44100, 6},
                 {3, 48000, 8000, 1},          {0, 16000, 48000, 0},         {100001, 48000, 22050, 45938}};
    for (const auto& c : cases) {
        const AudioClip out = AudioIO::resample({std::vector<float>(c.n, 0.25f), c.from}, c.to);
        EXPECT_EQ(out.samples.size(), c.expected) << c.n << " at " << c.from << " -> " << c.to;
        EXPECT_EQ(out.sampleRate, c.to);
    }
}

TEST(AudioIO, EqualRatesGiveTheClipBack) {
    const AudioClip clip = sine(440, 16000, 1234);
    // The comparison is exact, so a call with equal rates may not filter or round the samples.
    EXPECT_EQ(AudioIO::resample(clip, 16000), clip);
}

TEST(AudioIO, ASineKeepsItsFrequencyAndLevel) {
    const AudioClip original = sine(1000, 44100, 44100);
    const AudioClip low = AudioIO::resample(original, 16000);
    const AudioClip high = AudioIO::resample(low, 48000);
    ASSERT_EQ(high.samples.size(), 48000u);
    // The measured half second holds 500 whole periods of 1000 Hz and 550 of 1100 Hz, so a pure
    // tone at one does not leak into the reading of the other.
    EXPECT_NEAR(amplitudeAt(low, 1000), 0.5, 1e-3);
    EXPECT_NEAR(amplitudeAt(high, 1000), 0.5, 1e-3);
    // Nothing of it lands elsewhere, and it is not shifted in time.
    EXPECT_LT(amplitudeAt(high, 1100), 1e-3);
    const AudioClip reference = sine(1000, 48000, 48000);
    double error = 0;
    // Compares the middle half of the 48000 samples and leaves the filter's edges out.
    for (std::size_t i = 12000; i < 36000; ++i)
        error = std::max(error, double(std::abs(high.samples[i] - reference.samples[i])));
    EXPECT_LT(error, 1e-3);
}

TEST(AudioIO, ImpossibleRatesAreAnAudioError) {
    try {
        AudioIO::resample({std::vector<float>(10), 16000}, 0);
        // Reached when nothing was thrown. The exception is caught by hand because its kind and
        // text are checked too.
        ADD_FAILURE();
    } catch (const TesmoError& e) {
        EXPECT_EQ(e.kind(), TesmoError::Kind::audioIO);
        EXPECT_STREQ(e.what(), "Cannot create a resampler 16000 -> 0 Hz");
    }
}

namespace {

// A 16-bit PCM WAV file of interleaved frames, written by hand.
void writeRawWav(const std::filesystem::path& path, int rate, int channels, const std::vector<int16_t>& interleaved) {
    std::ofstream out(path, std::ios::binary);
    // Integers go out in memory order, which matches WAV's little-endian fields on a little-endian
    // machine.
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = uint32_t(interleaved.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36, plus the
    // samples.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    // Bytes per second, then bytes per frame: 32000 and 4 for 8000 Hz stereo.
    u32(uint32_t(rate * channels * 2));
    u16(uint16_t(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(interleaved.data()), bytes);
}

} // namespace

TEST(AudioIO, WritesAndLoadsMonoWav) {
    test::TempDir dir;
    const AudioClip clip{{0.0f, 0.25f, -0.5f, 1.5f, -2.0f, 0.999f}, 22050};
    AudioIO::writeWAV(clip, dir / "f.wav", AudioIO::WAVEncoding::float32);
    const auto f = AudioIO::load(dir / "f.wav");
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.clip, clip);  // float samples unchanged, even beyond full scale

    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // writer has to replace it.
    std::ofstream(dir / "i.wav") << "an older file in the way";
    AudioIO::writeWAV(clip, dir / "i.wav", AudioIO::WAVEncoding::int16);
    const auto i = AudioIO::load(dir / "i.wav");
    ASSERT_EQ(i.clip.samples.size(), clip.samples.size());
    // 0.25 is 8192 / 32768, which 16 bits hold exactly, so no tolerance is needed.
    EXPECT_EQ(i.clip.samples[1], 0.25f);
    EXPECT_EQ(i.clip.samples[3], 32767 / 32768.0f);  // 1.5 is full scale
    EXPECT_EQ(i.clip.samples[4], -1.0f);             // so is -2
    EXPECT_EQ(i.clip.sampleRate, 22050);
}

TEST(AudioIO, LoadMixesChannelsToTheirMean) {
    test::TempDir dir;
    // Three stereo frames. The first averages to (16384 + 0) / 2 = 8192, which is 0.25 of full
    // scale.
    writeRawWav(dir / "s.wav", 8000, 2, {16384, 0, -8192, -8192, 32767, -32768});
    const auto loaded = AudioIO::load(dir / "s.wav");
    EXPECT_EQ(loaded.channels, 2);
    EXPECT_EQ(loaded.clip.sampleRate, 8000);
    ASSERT_EQ(loaded.clip.samples.size(), 3u);
    EXPECT_FLOAT_EQ(loaded.clip.samples[0], 0.25f);
    EXPECT_FLOAT_EQ(loaded.clip.samples[1], -0.25f);
    // The mean is half a 16-bit step, -1 / 65536, so averaging in 16-bit integers would lose it.
    EXPECT_FLOAT_EQ(loaded.clip.samples[2], (32767 - 32768) / 65536.0f);
}

TEST(AudioIO, LoadFailures) {
    test::TempDir dir;
    // A valid header with no frames opens normally; the complaint then comes as a TesmoError,
    // while undecodable or absent files raise the decoder's own error.
    writeRawWav(dir / "empty.wav", 8000, 1, {});
    try {
        AudioIO::load(dir / "empty.wav");
        ADD_FAILURE();
    } catch (const TesmoError& e) {
        EXPECT_STREQ(e.what(), "empty.wav contains no audio");
    }
    std::ofstream(dir / "text.wav") << "not audio at all";
    EXPECT_THROW(AudioIO::load(dir / "text.wav"), FfmpegAudio::Error);
    EXPECT_THROW(AudioIO::load(dir / "absent.wav"), FfmpegAudio::Error);
}
