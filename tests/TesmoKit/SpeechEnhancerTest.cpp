/*
 * Checks the enhancer from the choice of a rate and the cutting into pieces up to complete runs on
 * a generated checkpoint. Most runs share one enhancer; tests that need an altered or damaged
 * checkpoint write their own into a temporary folder. Seeded signals and 400-sample pieces keep
 * the runs short and repeatable. The overlap-add test rebuilds the output from whole-mode runs
 * with the geometry and window functions, so it fails if a chunked run stops agreeing with them.
 */
#include "CheckpointGenerator.hpp"
#include "Safetensors.hpp"
#include "SafetensorsWriter.hpp"
#include "SpeechEnhancer.hpp"
#include "TesmoError.hpp"
#include "TestSupport.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace tesmo;
using Segmentation = EnhanceOptions::Segmentation;

namespace {

// Built at the first call and then kept, so the checkpoint is loaded once. The tests share this
// instance, so one run must not change what the next one gives.
SpeechEnhancer& enhancer() {
    static SpeechEnhancer shared(test::checkpointPath());
    return shared;
}

// Noise of deviation 0.1 over a sine of amplitude 0.3 with a period of about 126 samples, or 64 Hz
// at 8 kHz. The standard leaves the distribution's algorithm open, so one seed can give other
// values with another standard library.
std::vector<float> speechLike(std::size_t n, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<float> dist(0.0f, 0.1f);
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = dist(engine) + 0.3f * std::sin(0.05f * float(i));
    return v;
}

// Small pieces at 8 kHz keep the network's work tiny: 400-sample pieces.
EnhanceOptions smallPieces(Segmentation segmentation) {
    EnhanceOptions o;
    // Half precision keeps about three decimal digits, too few for the tolerances near 1e-5 below.
    o.precision = ComputePrecision::float32;
    o.segmentation = segmentation;
    o.chunkSeconds = 0.05;        // 400 samples, hop 200
    o.fastChunkSeconds = 0.05;    // 400 samples
    o.fastCrossfadeSeconds = 0.0125;  // 100 samples, hop 300
    return o;
}

} // namespace

TEST(SpeechEnhancer, NearestSupportedRateKeepsTheLowerOnATie) {
    // 12000 lies 4000 from both 8000 and 16000, and the lower wins; 23025 and 46050 are midpoints
    // too. Rates outside the range, such as 0 and 96000, go to the nearest end.
    const std::pair<int, int> cases[] = {{12000, 8000}, {23025, 22050}, {46050, 44100}, {11025, 8000},
                                         {96000, 48000}, {0, 8000},      {44100, 44100}, {30000, 32000}};
    for (const auto& [rate, nearest] : cases)
        EXPECT_EQ(SpeechEnhancer::nearestSupportedRate(rate), nearest) << rate;
}

TEST(SpeechEnhancer, ChunkGeometryWithTheDefaults) {
    // In seconds, each row is the same: fast pieces of 10 with a hop of 9, chunked pieces of 5
    // with a hop of 2.5. Options left at their defaults give the chunked geometry.
    const struct {
        int rate;
        std::int64_t fastChunk, fastHop, chunk, hop;
    } cases[] = {{8000, 80000, 72000, 40000, 20000},      {16000, 160000, 144000, 80000, 40000},
                 {22050, 220500, 198450, 110250, 55125}, {24000, 240000, 216000, 120000, 60000},
                 {32000, 320000, 288000, 160000, 80000}, {44100, 441000, 396900, 220500, 110250},
                 {48000, 480000, 432000, 240000, 120000}};
    for (const auto& c : cases) {
        EnhanceOptions fast;
        fast.segmentation = Segmentation::fast;
        EXPECT_EQ(SpeechEnhancer::chunkGeometry(c.rate, fast), std::make_pair(c.fastChunk, c.fastHop));
        EXPECT_EQ(SpeechEnhancer::chunkGeometry(c.rate, {}), std::make_pair(c.chunk, c.hop));
    }
}

TEST(SpeechEnhancer, PlannedChunks) {
    const struct {
        Segmentation segmentation;
        // The counts follow 1 + ceil((samples - chunk) / hop), and 1 for anything that fits in one
        // piece. Chunked at 16 kHz has 80000 and 40000, so 100000 samples give 1 + ceil(0.5) = 2.
        // Automatic runs 320000 samples whole; one more gives 1 + ceil(240001 / 40000) = 8 pieces.
        std::int64_t samples, pieces;
    } cases[] = {{Segmentation::chunked, 0, 1},       {Segmentation::chunked, 80000, 1},
                 {Segmentation::chunked, 80001, 2},   {Segmentation::chunked, 100000, 2},
                 {Segmentation::chunked, 160000, 3},  {Segmentation::fast, 160000, 1},
                 {Segmentation::fast, 160001, 2},     {Segmentation::fast, 304000, 2},
                 {Segmentation::fast, 304001, 3},     {Segmentation::fast, 400000, 3},
                 {Segmentation::whole, 10000000, 1},  {Segmentation::automatic, 320001, 8},
                 {Segmentation::automatic, 320000, 1}};
    for (const auto& c : cases) {
        EnhanceOptions o;
        o.segmentation = c.segmentation;
        EXPECT_EQ(SpeechEnhancer::plannedChunks(c.samples, 16000, o), c.pieces)
            << rawValue(c.segmentation) << " " << c.samples;
    }
    // Whole runs are bounded by memory too: 20 s at 48 kHz is too much for one.
    EXPECT_GT(SpeechEnhancer::plannedChunks(960000, 48000, {}), 1);
}

TEST(SpeechEnhancer, ChunkWindows) {
    const auto hann = SpeechEnhancer::chunkWindow(8, 4, false);
    // The first sample of a signal lies in the first piece alone, so a zero weight here would make
    // its weighted average 0 / 0.
    EXPECT_EQ(hann[0], 1e-7f);  // never zero
    EXPECT_FLOAT_EQ(hann[4], 1.0f);
    EXPECT_FLOAT_EQ(hann[2], 0.5f);
    const auto flat = SpeechEnhancer::chunkWindow(10, 6, true);  // crossfade of 4
    // The ramp is sampled at half steps: sin²(0.5 · π/8) is about 0.038 for the first of four
    // samples. Samples 4 and 5 lie outside both ramps.
    EXPECT_FLOAT_EQ(flat[0], float(std::pow(std::sin(0.5 * M_PI / 2 / 4), 2)));
    EXPECT_EQ(flat[4], 1.0f);
    EXPECT_EQ(flat[5], 1.0f);
    EXPECT_FLOAT_EQ(flat[9], flat[0]);
}

TEST(SpeechEnhancer, TooShortInputFailsInEveryMode) {
    for (const auto segmentation : allSegmentations)
        for (const std::size_t n : {0, 1, 160}) {
            // The length is checked whatever the segmentation, even for no samples at all, and the
            // error carries the count that was passed.
            EnhanceOptions o;
            o.segmentation = segmentation;
            try {
                enhancer().enhance(std::vector<float>(n), 8000, o);
                ADD_FAILURE() << rawValue(segmentation) << " " << n;
            } catch (const TesmoError& e) {
                EXPECT_EQ(e.kind(), TesmoError::Kind::audioTooShort);
                EXPECT_EQ(e.sampleCount(), std::int64_t(n));
            }
        }
}

TEST(SpeechEnhancer, PiecesAreOverlapAddedAtTheirStarts) {
    // 1,100 samples in 400-sample pieces with a hop of 200: starts 0, 200, 400,
    // 600 and, aligned to the end, 700. Fast: starts 0, 300, 600, 900.
    const auto x = speechLike(1100, 1);
    const struct {
        Segmentation segmentation;
        std::vector<std::int64_t> starts;
    } cases[] = {{Segmentation::chunked, {0, 200, 400, 600, 700}}, {Segmentation::fast, {0, 300, 600, 900}}};
    for (const auto& c : cases) {
        const EnhanceOptions o = smallPieces(c.segmentation);
        const auto result = enhancer().enhance(x, 8000, o);
        EXPECT_EQ(result.report.chunks, std::int64_t(c.starts.size()));
        const auto [chunk, hop] = SpeechEnhancer::chunkGeometry(8000, o);
        const auto w = SpeechEnhancer::chunkWindow(chunk, hop, c.segmentation == Segmentation::fast);
        std::vector<double> acc(x.size()), wsum(x.size());
        EnhanceOptions whole = o;
        whole.segmentation = Segmentation::whole;
        for (const std::int64_t first : c.starts) {
            // The last fast piece starts at 900 and has 200 samples left. It is weighted with the
            // start of the full-length window, not with a shorter one.
            const std::size_t end = std::min(x.size(), std::size_t(first + chunk));
            const auto piece = enhancer().enhance(std::span(x).subspan(std::size_t(first), end - std::size_t(first)), 8000, whole);
            for (std::size_t j = 0; j < piece.samples.size(); ++j) {
                acc[std::size_t(first) + j] += piece.samples[j] * w[j];
                // Aligning the last chunked piece to the end puts samples 700 to 799 in three
                // pieces, where the weights no longer add up to one. Hence the division by their
                // sum.
                wsum[std::size_t(first) + j] += w[j];
            }
        }
        ASSERT_EQ(result.samples.size(), x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(result.samples[i], acc[i] / wsum[i], 1e-5) << rawValue(c.segmentation) << " " << i;
    }
}

TEST(SpeechEnhancer, ChunkedWithOnePieceEqualsTheWholeRun) {
    // 350 samples fit in one 400-sample piece, so the window is multiplied in and divided out
    // again. That leaves rounding errors relative to each sample, which the tolerance follows.
    const auto x = speechLike(350, 2);
    const auto chunked = enhancer().enhance(x, 8000, smallPieces(Segmentation::chunked));
    const auto whole = enhancer().enhance(x, 8000, smallPieces(Segmentation::whole));
    EXPECT_EQ(chunked.report.chunks, 1);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(chunked.samples[i], whole.samples[i], 1e-6 + 1e-5 * std::abs(whole.samples[i]));
}

TEST(SpeechEnhancer, ProgressRisesAcrossPieces) {
    const auto x = speechLike(1100, 3);
    std::vector<double> seen;
    const auto result = enhancer().enhance(x, 8000, smallPieces(Segmentation::chunked), [&](double f) { seen.push_back(f); });
    // Twelve calls for each of the five pieces. Piece progress is spread over the run, so a first
    // step of 0.1 is reported as 0.02.
    ASSERT_EQ(seen.size(), 12u * 5);
    EXPECT_NEAR(seen.front(), 0.1 / 5, 1e-12);
    EXPECT_NEAR(seen.back(), 1.0, 1e-12);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(result.report.sampleRate, 8000);
    EXPECT_EQ(result.report.stft, STFTConfig(8000));
    EXPECT_DOUBLE_EQ(result.report.seconds, 1100.0 / 8000);
    EXPECT_EQ(result.report.float32Fallbacks, 0);
}

TEST(SpeechEnhancer, NonFiniteHalfOutputIsRedoneInSinglePrecision) {
    // A bias beyond the half range overflows in the half network only; in
    // single precision the instance normalisation after it takes it away.
    test::TempDir dir;
    WeightMap tensors = CheckpointGenerator::generate();
    tensors.insert_or_assign("dense_encoder.dense_conv_1.0.bias", Array({64}, std::vector<float>(64, 1e5f)));
    writeSafetensors(dir / "model.safetensors", tensors);
    SpeechEnhancer overflowing(dir / "model.safetensors");

    const auto x = speechLike(1100, 4);
    for (const auto segmentation : {Segmentation::whole, Segmentation::chunked}) {
        EnhanceOptions o = smallPieces(segmentation);
        // Overrides the float32 that smallPieces sets, which would leave the half network unused.
        o.precision = ComputePrecision::float16;
        std::vector<double> seen;
        const auto result = overflowing.enhance(x, 8000, o, [&](double f) { seen.push_back(f); });
        // Each piece overflows by itself, so five pieces mean at least five fallbacks.
        EXPECT_GE(result.report.float32Fallbacks, segmentation == Segmentation::whole ? 1 : 5);
        EXPECT_EQ(result.report.chunks, segmentation == Segmentation::whole ? 1 : 5);
        EXPECT_EQ(seen.size(), segmentation == Segmentation::whole ? 12u : 60u);  // nothing during redos
        for (const float v : result.samples)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(SpeechEnhancer, ConstructionFailures) {
    test::TempDir dir;
    // Each stage fails with its own type: opening the file, reading its header, and looking up its
    // tensors.
    EXPECT_THROW(SpeechEnhancer(dir / "absent.safetensors"), std::filesystem::filesystem_error);
    CheckpointGenerator::write(dir / "broken.safetensors", {.brokenHeader = true});
    EXPECT_THROW(SpeechEnhancer(dir / "broken.safetensors"), SafetensorsError);
    CheckpointGenerator::write(dir / "missing.safetensors", {.omit = {"TSMamba.7.freq_mamba.forward_blocks.D"}});
    try {
        SpeechEnhancer e(dir / "missing.safetensors");
        ADD_FAILURE();
    } catch (const TesmoError& e) {
        EXPECT_STREQ(e.what(), "Weight file is missing tensor TSMamba.7.freq_mamba.forward_blocks.D");
    }
}

TEST(SpeechEnhancer, ReportsAndRawValues) {
    EnhanceReport report;
    // The audio length stays at its default; a result of 2.0 means the divisor is 1e-9 and not
    // zero.
    report.elapsed = 2e-9;
    EXPECT_DOUBLE_EQ(report.realTimeFactor(), 2.0);
    EXPECT_EQ(rawValue(Segmentation::automatic), "auto");
    EXPECT_EQ(segmentationFromRaw("chunked"), Segmentation::chunked);
    EXPECT_EQ(segmentationFromRaw("Auto"), std::nullopt);
    EXPECT_EQ(EnhanceOptions{}, EnhanceOptions{});
    const auto s = enhancer().spectra(speechLike(800, 5), 8000, ComputePrecision::float32);
    EXPECT_EQ(s.size(), 4u);
    EXPECT_EQ(s.at("amp_g").shape(), s.at("mag").shape());
}
