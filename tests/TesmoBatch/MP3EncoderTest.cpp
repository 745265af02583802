/*
 * Runs MP3Encoder::write on generated sines in a temporary folder and checks the files through
 * MediaDecoder, ffmpeg or their raw bytes, then checks how the LAME library is found. Levels are
 * compared as root mean squares, since a lossy codec doesn't return the same samples. Tests that
 * encode use a fixture that skips them when no library is available. Tests of the search's choice
 * use another fixture, which compiles small substitute libraries and skips when that fails. The
 * plain tests need neither.
 */
#include "MP3Encoder.hpp"

#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "MediaDecoder.hpp"
#include "MediaInfo.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tesmo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Planes = std::vector<std::vector<float>>;

// Each sample is computed from its index, so no phase error builds up over a long signal. The
// amplitude may exceed 1, which the clamping test uses to get samples beyond full scale.
std::vector<float> sine(std::size_t frames, int rate, double amplitude, double frequency = 440) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return out;
}

// Root mean square over the middle of a signal, away from the codec's edges.
double middleRms(const std::vector<float>& samples) {
    // A fifth is dropped at each end: 1,000 samples are measured from 200 up to 800. Over many
    // periods a sine of amplitude 0.5 gives about 0.354. An empty signal gives NaN, which fails
    // any EXPECT_NEAR.
    const std::size_t from = samples.size() / 5, to = samples.size() - samples.size() / 5;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

std::vector<unsigned char> bytesOf(const fs::path& path) {
    // A file that can't be opened yields an empty vector, not an error, so callers check the size
    // before they index.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns a BatchError into a value that can be compared; nullopt means the write succeeded. Other
// exceptions pass through and fail the test, so a wrong error type isn't mistaken for a refusal.
std::optional<BatchError> failureOf(const std::vector<std::vector<float>>& planes, int rate, const fs::path& url) {
    try {
        MP3Encoder::write(planes, rate, url);
    } catch (const BatchError& error) {
        return error;
    }
    return std::nullopt;
}

class MP3EncoderTest : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, so the tests of this fixture can call the
    // encoder without checking for the library themselves.
    void SetUp() override {
        if (!MP3Encoder::isAvailable())
            GTEST_SKIP() << "libmp3lame.so.0 is not installed";
    }
    TempDir dir;
};

TEST(MP3EncoderRates, AreTheMP3RatesInOrder) {
    const std::vector<int> expected{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    const auto rates = MP3Encoder::sampleRates();
    EXPECT_EQ(std::vector<int>(rates.begin(), rates.end()), expected);
}

TEST_F(MP3EncoderTest, RefusesBadChannelCountsAndRatesBeforeCreatingTheFile) {
    struct Case {
        int planes;
        int rate;
        std::string detail;
    };
    const Case cases[] = {
        {3, 44100, "MP3 holds 1 or 2 channels, not 3"},
        {0, 44100, "MP3 holds 1 or 2 channels, not 0"},
        {3, 96000, "MP3 holds 1 or 2 channels, not 3"},  // channels are checked first
        {1, 96000, "MP3 doesn\u2019t support 96000 Hz"},
        {2, 44000, "MP3 doesn\u2019t support 44000 Hz"},
        {1, 0, "MP3 doesn\u2019t support 0 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        const auto url = dir / "refused.mp3";
        // The planes hold 100 audible frames, so the refusal can't come from the check for empty
        // audio. The case with 0 planes gives an empty outer vector.
        const std::vector<std::vector<float>> planes(c.planes, std::vector<float>(100, 0.1f));
        const auto error = failureOf(planes, c.rate, url);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, BatchError::encode(c.detail));
        EXPECT_EQ(std::string(error->what()), "Couldn\u2019t save the result: " + c.detail);
        EXPECT_FALSE(fs::exists(url));
    }
}

TEST_F(MP3EncoderTest, AcceptsEveryMP3RateInBothChannelCounts) {
    // The rates come from the encoder's own list, so a rate added there is tried here too. Each
    // signal lasts about a tenth of a second: 800 frames at 8000 Hz, 4,800 at 48000 Hz.
    for (const int rate : MP3Encoder::sampleRates()) {
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch");
            const auto url = dir / ("rate" + std::to_string(rate) + "-" + std::to_string(channels) + ".mp3");
            const std::vector<std::vector<float>> planes(channels, sine(rate / 10, rate, 0.5));
            EXPECT_NO_THROW(MP3Encoder::write(planes, rate, url));
            EXPECT_GT(fs::file_size(url), 0u);
        }
    }
}

TEST_F(MP3EncoderTest, FailsToCreateAFileInAMissingFolder) {
    const auto error = failureOf({sine(1000, 44100, 0.5)}, 44100, dir / "missing" / "out.mp3");
    ASSERT_TRUE(error);
    // The message holds only the file name, not the folder that is missing.
    EXPECT_EQ(*error, BatchError::encode("cannot create out.mp3"));
}

TEST_F(MP3EncoderTest, WritesFilesThatReadBackAtTheirRateLengthAndLevel) {
    struct Case {
        int rate;
        int channels;
        std::size_t frames;
    };
    // The frame counts cover several blocks with a short last one, exactly one block, and less
    // than one block, where an error at a block boundary would change the length or level.
    const Case cases[] = {
        {44100, 1, 40'000},  // blocks of 16,384, 16,384 and 7,232
        {48000, 2, 48'000},
        {22050, 2, 16'384},  // exactly one block
        {8000, 1, 8'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
        // Different levels per channel, so that a swapped or repeated channel shows.
        const std::vector<double> levels = c.channels == 1 ? std::vector{0.5} : std::vector{0.5, 0.2};
        std::vector<std::vector<float>> planes;
        for (const double level : levels)
            planes.push_back(sine(c.frames, c.rate, level, 440));
        const auto url = dir / ("tone" + std::to_string(c.rate) + ".mp3");
        MP3Encoder::write(planes, c.rate, url);

        const auto info = MediaInfo::probe(url);
        EXPECT_EQ(info.codec, "MP3");
        EXPECT_FALSE(info.isLossless);
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.channels, c.channels);

        const auto decoded = MediaDecoder::decode(url, info);
        // Asserted because the loop below indexes the decoded planes by the source's channel
        // numbers. The length may then differ by up to 1152 frames, the samples in one MPEG-1
        // Layer III frame.
        ASSERT_EQ(decoded.planes.size(), planes.size());
        // The LAME tag tells the decoder the encoder's delay and padding.
        EXPECT_NEAR(double(decoded.frames()), double(c.frames), 1152.0);
        for (std::size_t ch = 0; ch < planes.size(); ++ch) {
            // A sine's root mean square is its amplitude over the square root of 2. Level 0.5
            // expects 0.354 within 0.035 and level 0.2 expects 0.141 within 0.014, so the ranges
            // don't overlap and swapped channels fail.
            const double expected = levels[ch] / std::numbers::sqrt2;
            EXPECT_NEAR(middleRms(decoded.planes[ch]), expected, 0.1 * expected) << "channel " << ch;
        }
    }
}

TEST_F(MP3EncoderTest, ClampsSamplesToTheFullScale) {
    const int rate = 44100;
    const auto loud = sine(rate / 2, rate, 3.0);  // three times full scale
    // The reference is the same sine clipped here, so the test compares the encoder's clamping
    // with a plain one.
    std::vector<float> clamped = loud;
    for (auto& v : clamped)
        v = std::clamp(v, -1.0f, 1.0f);
    const auto url = dir / "loud.mp3";
    MP3Encoder::write(Planes{loud}, rate, url);
    const auto decoded = MediaDecoder::decode(url, MediaInfo::probe(url));
    ASSERT_EQ(decoded.planes.size(), 1u);
    const double expected = middleRms(clamped);  // about 0.95, against 2.1 unclamped
    EXPECT_NEAR(middleRms(decoded.planes[0]), expected, 0.1 * expected);
    // With a projection, max returns the original element rather than its absolute value, hence
    // the second abs below. The limit of 1.3 leaves room for a lossy codec to overshoot the flat
    // tops, yet stays far below the unclamped peak of 3.
    const auto peak = std::ranges::max(decoded.planes[0], {}, [](float v) { return std::abs(v); });
    EXPECT_LT(std::abs(peak), 1.3f);
}

// The first frame carries LAME's information frame ("Xing" for VBR, "Info"
// otherwise), filled in after the stream ended: its frame count is set.
TEST_F(MP3EncoderTest, WritesTheLameTagAtTheStart) {
    struct Case {
        int rate;
        int channels;
        std::size_t frames;
    };
    const Case cases[] = {{44100, 2, 40'000}, {16000, 1, 4'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz");
        const auto url = dir / "tagged.mp3";
        MP3Encoder::write(std::vector(c.channels, sine(c.frames, c.rate, 0.5)), c.rate, url);
        const auto bytes = bytesOf(url);
        ASSERT_GT(bytes.size(), 200u);
        EXPECT_EQ(bytes[0], 0xFF);  // frame sync, no ID3 tag in front
        // The sync is eleven set bits: the whole first byte and the top three of the second, which
        // the mask 0xE0 selects.
        EXPECT_EQ(bytes[1] & 0xE0, 0xE0);

        // The tag's offset depends on the frame's side information, which varies with MPEG version
        // and channel count, so it is searched for in the first 200 bytes.
        const auto head = std::string(bytes.begin(), bytes.begin() + 200);
        auto at = head.find("Xing");
        if (at == std::string::npos)
            at = head.find("Info");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(head.find("LAME"), std::string::npos);
        // Reads four bytes as a big-endian number: 00 00 01 2C gives 300. It does no bounds check
        // and relies on the size and position asserted above.
        const auto word = [&](std::size_t i) {
            return std::uint32_t(bytes[i]) << 24 | std::uint32_t(bytes[i + 1]) << 16 |
                   std::uint32_t(bytes[i + 2]) << 8 | std::uint32_t(bytes[i + 3]);
        };
        // The flags follow the four-letter name and say which fields come next: bit 0 the frame
        // count, bit 1 the byte count. The byte count is at offset 12 only because the frame
        // count, asserted here, takes offset 8.
        const std::uint32_t flags = word(at + 4);
        ASSERT_TRUE(flags & 1u) << "no frame count";
        EXPECT_GT(word(at + 8), 0u);
        if (flags & 2u) {
            EXPECT_EQ(word(at + 12), bytes.size());  // the byte count, too, is the final one
        }
    }
}

// LAME's file of zero frames opens in no reader; nothing to write is an error.
TEST_F(MP3EncoderTest, ZeroFramesAreRefusedBeforeCreatingTheFile) {
    for (const int channels : {1, 2}) {
        const auto url = dir / ("empty" + std::to_string(channels) + ".mp3");
        // The channel count and rate are both valid, so only the lack of frames can cause the
        // refusal.
        const auto error = failureOf(std::vector(channels, std::vector<float>{}), 44100, url);
        ASSERT_TRUE(error);
        EXPECT_EQ(std::string(error->what()), "Couldn\u2019t save the result: no audio to write as MP3");
        EXPECT_FALSE(fs::exists(url));
    }
}

// LAME aborts the process on a NaN; an infinity would be full scale.
TEST_F(MP3EncoderTest, NonFiniteSamplesAreWrittenAsSilence) {
    const int rate = 44100;
    Planes planes{sine(rate / 2, rate, 0.5), sine(rate / 2, rate, 0.2)};
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The damage hits the first and last samples and two in between. With blocks of 16,384 frames,
    // the last index, 22,049, falls in the second block, so more than one block has to be cleaned.
    for (auto& plane : planes)
        for (const auto& [index, value] : {std::pair{0, nan}, {5000, inf}, {12000, -inf}, {rate / 2 - 1, nan}})
            plane[static_cast<std::size_t>(index)] = value;
    const auto url = dir / "damaged.mp3";
    MP3Encoder::write(planes, rate, url);
    // Read back raw: the decoder would silence a NaN itself.
    const auto raw = dir / "damaged.f32";
    // Writes interleaved 32-bit little-endian floats with no header, which the memcpy below takes
    // over as they are. The quotes keep a path with spaces in one piece, and ffmpeg has to be on
    // the PATH.
    const std::string command = "ffmpeg -nostdin -y -loglevel error -i '" + url.string() + "' -f f32le '" + raw.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto bytes = bytesOf(raw);
    std::vector<float> interleaved(bytes.size() / 4);
    std::memcpy(interleaved.data(), bytes.data(), interleaved.size() * 4);
    // Two channels of 22,050 frames make about 44,100 values. Without this check an empty or badly
    // cut file would pass the loop below, which would have nothing to look at.
    ASSERT_GT(interleaved.size(), std::size_t(rate / 2));
    std::vector<float> left;
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        ASSERT_TRUE(std::isfinite(interleaved[i]) && std::abs(interleaved[i]) < 1.0f) << interleaved[i];
        // Left and right alternate, so the even indices are the left channel, written at level
        // 0.5.
        if (i % 2 == 0)
            left.push_back(interleaved[i]);
    }
    // A few silenced samples among 22,050 hardly change the level, so it should still be near
    // 0.354. A lower value would mean that much more than the damaged samples was silenced.
    EXPECT_NEAR(middleRms(left), 0.5 / std::numbers::sqrt2, 0.05);
}

TEST_F(MP3EncoderTest, StopsWhenCancelled) {
    std::stop_source source;
    // The stop is requested before the write starts, so the outcome doesn't depend on timing. That
    // the file exists afterwards shows it is created before the cancellation takes effect.
    source.request_stop();
    const auto url = dir / "cancelled.mp3";
    EXPECT_THROW(MP3Encoder::write(Planes{sine(40'000, 44100, 0.5)}, 44100, url, source.get_token()), CancellationError);
    // The partial file is the caller's to remove.
    EXPECT_TRUE(fs::exists(url));
}

// --- Library search ---

TEST(MP3EncoderSearch, LooksBesideTheProgramThenInTheSystemFolders) {
    const auto folders = MP3Encoder::detail::searchFolders();
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.back(), fs::path("/usr/lib"));
    const auto program = fs::canonical("/proc/self/exe").parent_path();
    // Gives a folder's place in the search order, or the list's size when it is absent.
    const auto at = [&](const fs::path& folder) { return std::ranges::find(folders, folder) - folders.begin(); };
    // A test program is not installed: "/usr/local/lib" is searched, after the program's folder.
    EXPECT_LT(at(program), at("/usr/local/lib"));
    // An absent folder would have the list's size as its place and pass the comparison above. This
    // one proves that "/usr/local/lib" is in the list, and before the last entry.
    EXPECT_LT(at("/usr/local/lib"), std::ptrdiff_t(folders.size()) - 1);
}

TEST(MP3EncoderSearch, AvailabilityFollowsTheSearch) {
    const auto folders = MP3Encoder::detail::searchFolders();
    // Holds with or without LAME installed, since only the agreement of the two answers is
    // checked.
    EXPECT_EQ(MP3Encoder::isAvailable(), MP3Encoder::detail::firstCompleteLibrary(folders).has_value());
}

// Stand-ins for LAME made with the system compiler: every entry point, or all
// but lame_get_lametag_frame.
class MP3EncoderStubs : public ::testing::Test {
protected:
    // Builds four folders for the search: a library with every entry point, one lacking a single
    // function, a file that is no library, and nothing at all. The substitute functions just
    // return 0, so these libraries serve the search but can't encode.
    void SetUp() override {
        const auto source = dir / "stub.c";
        // The temporary stream closes at the end of this statement, so the source is fully on disk
        // before the compiler reads it.
        std::ofstream(source) << "#define ENTRY(name) int name(void) { return 0; }\n"
                                 "ENTRY(lame_init) ENTRY(lame_set_in_samplerate) ENTRY(lame_set_out_samplerate)\n"
                                 "ENTRY(lame_set_num_channels) ENTRY(lame_set_VBR) ENTRY(lame_set_VBR_quality)\n"
                                 "ENTRY(lame_set_bWriteVbrTag) ENTRY(lame_set_write_id3tag_automatic)\n"
                                 "ENTRY(lame_init_params) ENTRY(lame_encode_buffer_ieee_float)\n"
                                 "ENTRY(lame_encode_flush) ENTRY(lame_close)\n"
                                 "#ifndef INCOMPLETE\nENTRY(lame_get_lametag_frame)\n#endif\n";
        for (const auto& [folder, flags] : {std::pair{complete, ""}, std::pair{incomplete, "-DINCOMPLETE "}}) {
            fs::create_directories(folder);
            const auto command = std::string("cc -shared -fPIC ") + flags + "-o '" +
                                 (folder / "libmp3lame.so.0").string() + "' '" + source.string() + "'";
            if (std::system(command.c_str()) != 0)
                GTEST_SKIP() << "no C compiler to build the stand-in libraries";
        }
        fs::create_directories(broken);
        // Has the right file name but can't be loaded, so a search that only tested for existence
        // would wrongly keep it.
        std::ofstream(broken / "libmp3lame.so.0") << "not a shared library";
        fs::create_directories(empty);
        // Keeps the first folder in search order that has the file, and stays empty when none
        // does. Only existence is tested here, not whether the copy is complete.
        for (const auto& folder : MP3Encoder::detail::searchFolders())
            if (fs::exists(folder / "libmp3lame.so.0") && !system)
                system = folder;
    }

    TempDir dir;
    // Declared after dir because the initialisers use it, and members are initialised in order of
    // declaration. These are only paths until SetUp creates the folders.
    fs::path complete = dir / "complete", incomplete = dir / "incomplete", broken = dir / "broken",
             empty = dir / "empty";
    std::optional<fs::path> system;
};

TEST_F(MP3EncoderStubs, KeepsTheFirstCompleteCopy) {
    struct Case {
        std::string name;
        std::vector<fs::path> folders;
        std::optional<fs::path> kept;
    };
    // The complete copy comes last in two cases, so the search has to go on past unusable folders.
    // "absent" is never created, which makes a missing folder one of them.
    const std::vector<Case> cases = {
        {"complete first", {complete, incomplete}, complete},
        {"incomplete skipped", {incomplete, complete}, complete},
        {"empty and broken skipped", {empty, broken, dir / "absent", complete}, complete},
        {"only incomplete", {incomplete}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = MP3Encoder::detail::firstCompleteLibrary(c.folders);
        // The cases name folders while the search returns the library file, so the file name is
        // added before comparing. Nullopt is expected when no folder qualifies.
        EXPECT_EQ(kept, c.kept ? std::optional(*c.kept / "libmp3lame.so.0") : std::nullopt);
    }
}

TEST_F(MP3EncoderStubs, SkipsAnIncompleteCopyForTheInstalledLibrary) {
    if (!system)
        GTEST_SKIP() << "libmp3lame.so.0 is not installed";
    // With the incomplete copy in front, the result shows that one missing function is enough to
    // pass a library over. The installed copy must itself be complete for this to hold.
    const std::vector<fs::path> folders{incomplete, *system};
    EXPECT_EQ(MP3Encoder::detail::firstCompleteLibrary(folders), *system / "libmp3lame.so.0");
}

} // namespace
} // namespace tesmo
