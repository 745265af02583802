#include "AudioIO.hpp"
#include "TesmoError.hpp"

#include <cmath>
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
    const std::size_t n = clip.samples.size(), a = n / 4, b = 3 * n / 4;
    double re = 0, im = 0;
    for (std::size_t i = a; i < b; ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / clip.sampleRate;
        re += clip.samples[i] * std::cos(phase);
        im += clip.samples[i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / double(b - a);
}

} // namespace

TEST(AudioIO, ResampledLengthsFollowTheRoundingRule) {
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
    EXPECT_EQ(AudioIO::resample(clip, 16000), clip);
}

TEST(AudioIO, ASineKeepsItsFrequencyAndLevel) {
    const AudioClip original = sine(1000, 44100, 44100);
    const AudioClip low = AudioIO::resample(original, 16000);
    const AudioClip high = AudioIO::resample(low, 48000);
    ASSERT_EQ(high.samples.size(), 48000u);
    EXPECT_NEAR(amplitudeAt(low, 1000), 0.5, 1e-3);
    EXPECT_NEAR(amplitudeAt(high, 1000), 0.5, 1e-3);
    // Nothing of it lands elsewhere, and it is not shifted in time.
    EXPECT_LT(amplitudeAt(high, 1100), 1e-3);
    const AudioClip reference = sine(1000, 48000, 48000);
    double error = 0;
    for (std::size_t i = 12000; i < 36000; ++i)
        error = std::max(error, double(std::abs(high.samples[i] - reference.samples[i])));
    EXPECT_LT(error, 1e-3);
}

TEST(AudioIO, ImpossibleRatesAreAnAudioError) {
    try {
        AudioIO::resample({std::vector<float>(10), 16000}, 0);
        ADD_FAILURE();
    } catch (const TesmoError& e) {
        EXPECT_EQ(e.kind(), TesmoError::Kind::audioIO);
        EXPECT_STREQ(e.what(), "Cannot create a resampler 16000 -> 0 Hz");
    }
}
