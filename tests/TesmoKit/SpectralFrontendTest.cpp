/*
 * Checks the short-time Fourier transform in both directions, its framing rules and the decibel
 * spectrogram. Analysis pads the signal by reflection and gives log magnitude and phase, stored
 * frame by frame; synthesis takes the same pair back to samples. Expected values come from a
 * direct transform, a round trip or hand-counted frames, so a change to window, hop or padding
 * shows up in several tests.
 */
#include "SpectralFrontend.hpp"
#include "TesmoError.hpp"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

using namespace tesmo;

namespace {

// A fixed seed repeats the signal from run to run, but the standard leaves the normal
// distribution's algorithm open, so another library may give other numbers. Tests should not
// depend on exact samples.
std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<float> dist(0.0f, 0.3f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(engine);
    return v;
}

} // namespace

TEST(STFTConfig, FortyMillisecondWindowsFiveMillisecondHops) {
    // The expected sizes are 40 ms and 5 ms rounded to an even count: at 11025 Hz, 441 becomes 442
    // and 55.125 becomes 56. Bins are nFFT / 2 + 1.
    const struct {
        int rate, nFFT, hop, bins;
    } cases[] = {{8000, 320, 40, 161},    {16000, 640, 80, 321},    {22050, 882, 110, 442},
                 {24000, 960, 120, 481},  {32000, 1280, 160, 641},  {44100, 1764, 220, 883},
                 {48000, 1920, 240, 961}, {11025, 442, 56, 222}};
    for (const auto& c : cases) {
        const STFTConfig config(c.rate);
        EXPECT_EQ(config.nFFT, c.nFFT) << c.rate;
        EXPECT_EQ(config.hop, c.hop) << c.rate;
        EXPECT_EQ(config.bins(), c.bins) << c.rate;
    }
    // One frame per whole hop plus one: 16000 / 80 + 1.
    EXPECT_EQ(STFTConfig(16000).frames(16000), 201);
}

TEST(SpectralFrontend, ReflectPaddingDoesNotRepeatTheEdges) {
    const float x[] = {1, 2, 3, 4, 5};
    // The mirror is the edge sample itself, which appears once. Padding by p therefore needs at
    // least p + 1 samples.
    EXPECT_EQ(SpectralFrontend::reflectPad(x, 2), (std::vector<float>{3, 2, 1, 2, 3, 4, 5, 4, 3}));
}

TEST(SpectralFrontend, TooShortSignalsAreRefused) {
    const SpectralFrontend frontend{STFTConfig(16000)};
    // At 16 kHz the padding is half of 640, or 320, so 320 samples are still one too few and 321
    // is the shortest signal accepted.
    for (const std::size_t n : {0, 1, 320}) {
        try {
            frontend.analyze(std::vector<float>(n));
            ADD_FAILURE() << n;
        } catch (const TesmoError& e) {
            EXPECT_EQ(e.kind(), TesmoError::Kind::audioTooShort);
            EXPECT_EQ(e.sampleCount(), std::int64_t(n));
        }
    }
    const auto [mag, pha] = frontend.analyze(std::vector<float>(321, 0.1f));
    // Frames come first: 321 / 80 + 1 is 5. The second 321 is the bin count, equal to the sample
    // count only by chance.
    EXPECT_EQ(mag.shape(), (Shape{5, 321}));
    EXPECT_EQ(pha.shape(), (Shape{5, 321}));
}

TEST(SpectralFrontend, AnalysisMatchesADirectTransform) {
    const SpectralFrontend frontend{STFTConfig(8000)};
    const auto x = noise(1000, 1);
    const auto [mag, pha] = frontend.analyze(x);
    const auto padded = SpectralFrontend::reflectPad(x, 160);
    const auto window = frontend.hannWindow();
    // Frame 25 is the last one: it starts at 25 * 40 = 1000 and ends at 1320, exactly the padded
    // length.
    for (const std::int64_t t : {0, 7, 25}) {
        for (const std::int64_t k : {0, 1, 37, 159, 160}) {
            std::complex<double> sum = 0;
            for (std::int64_t i = 0; i < 320; ++i)
                sum += double(padded[std::size_t(t * 40 + i)]) * window[std::size_t(i)] *
                       std::polar(1.0, -2 * std::numbers::pi * double(k * i) / 320);
            if (k == 0 || k == 160)
                sum.imag(0);  // DC and Nyquist are taken as real
            EXPECT_NEAR(mag.at(t * 161 + k), std::log1p(std::abs(sum)), 1e-4) << t << "," << k;
            // Near zero the phase is mostly rounding noise, so it is compared only where the sum
            // has some size. The remainder folds the difference by whole turns, so pi and -pi
            // count as equal.
            if (std::abs(sum) > 1e-3) {
                EXPECT_NEAR(std::remainder(pha.at(t * 161 + k) - std::arg(sum), 2 * std::numbers::pi), 0, 1e-3);
            }
            if (k == 0 || k == 160) {
                EXPECT_TRUE(pha.at(t * 161 + k) == 0.0f || std::abs(pha.at(t * 161 + k)) == std::numbers::pi_v<float>);
            }
        }
    }
}

TEST(SpectralFrontend, SynthesisOfTheAnalysisGivesTheSignalBack) {
    for (const int rate : {16000, 44100}) {
        const SpectralFrontend frontend{STFTConfig(rate)};
        const std::size_t n = std::size_t(rate) / 2 + 37;  // not a multiple of the hop
        const auto x = noise(n, 2);
        const auto [mag, pha] = frontend.analyze(x);
        const auto y = frontend.synthesize(mag, pha, std::int64_t(n));
        ASSERT_EQ(y.size(), n);
        // Synthesis covers whole hops only. For 16 kHz, 8037 samples leave a tail of 37, which is
        // kept out of the error sum and must hold the constant 1e-8.
        const std::size_t tail = n % std::size_t(frontend.config().hop);
        double signal = 0, error = 0;
        for (std::size_t i = 0; i + tail < n; ++i) {
            signal += double(x[i]) * x[i];
            error += std::pow(double(y[i]) - x[i], 2);
        }
        // 100 dB means the error energy is below 1e-10 of the signal energy.
        EXPECT_GT(10 * std::log10(signal / error), 100) << rate;  // about 130 dB here
        for (std::size_t i = n - tail; i < n; ++i)
            EXPECT_EQ(y[i], 1e-8f);
    }
}

TEST(SpectralFrontend, MostlyNonPositiveFramesAreSilent) {
    // 22.05 kHz has an even bin count (442), so a frame can be exactly half
    // non-positive: frames 0-4 have 222 values at or below zero (silent),
    // frames 5-9 exactly 221 (not silent).
    const SpectralFrontend frontend{STFTConfig(22050)};
    // Here c is half the 882-sample window, the padding that synthesis cuts off the front.
    const std::int64_t frames = 10, bins = 442, hop = 110, c = 441;
    Array amp({frames, bins}), pha({frames, bins});
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t k = 0; k < bins; ++k)
            amp.values<float>()[std::size_t(t * bins + k)] = k < (t < 5 ? 222 : 221) ? -1.0f : 1.0f;
    // Nine hops is all that ten frames cover, so no filled tail gets into the checks.
    const auto y = frontend.synthesize(amp, pha, 9 * hop);
    // Output k is padded position c + k; frame 5, the first that sounds,
    // starts at 5 * hop, so everything before it is exact silence.
    for (std::int64_t k = 0; k < 5 * hop - c; ++k)
        EXPECT_EQ(y[std::size_t(k)], 0.0f) << k;
    // Without this, a synthesis that silenced everything would pass; it also fixes that exactly
    // half is not enough for silence.
    bool sound = false;
    for (std::int64_t k = 5 * hop - c; k < std::int64_t(y.size()); ++k)
        sound = sound || y[std::size_t(k)] != 0.0f;
    EXPECT_TRUE(sound);
}

TEST(Spectrogram, FullScaleSineReadsNearZeroDecibelsAtItsBin) {
    // 16 kHz: a 512-sample window (the first power of two of 32 ms or more).
    AudioClip clip{std::vector<float>(16000), 16000};
    // 1000 Hz makes exactly 32 cycles in 512 samples, so the peak sits on a bin and not between
    // two.
    for (std::size_t i = 0; i < clip.samples.size(); ++i)
        clip.samples[i] = float(std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 16000));
    const SpectrogramData s = Spectrogram::compute(clip, 100);
    EXPECT_EQ(s.columns, 100);
    EXPECT_EQ(s.bins, 257);
    EXPECT_EQ(s.sampleRate, 16000);
    ASSERT_EQ(s.decibels.size(), 100u * 257);
    const std::size_t bin = 1000 * 512 / 16000;  // 32
    // Values are stored column by column, 257 bins each. Column 50 lies well inside the clip, away
    // from edge effects, and bin 200 is 6250 Hz, far from the tone.
    EXPECT_NEAR(s.decibels[50 * 257 + bin], 0.0, 0.1);
    EXPECT_LT(s.decibels[50 * 257 + 200], -60);
    // The id marks one computation, not its content: the same clip computed twice gets two ids.
    EXPECT_NE(Spectrogram::compute(clip, 100).id, s.id);
    // Fewer samples than 64 per wanted column give fewer columns; none gives one.
    EXPECT_EQ(Spectrogram::compute({std::vector<float>(640), 16000}, 100).columns, 10);
    EXPECT_EQ(Spectrogram::compute({{}, 48000}, 100).columns, 1);
    EXPECT_EQ(Spectrogram::compute({{}, 48000}, 100).bins, 1025);  // 2,048 samples at 48 kHz
}
