/*
 * Writes generated tones with MediaEncoder and reads the files back through MediaInfo and
 * MediaDecoder to check format facts, sample accuracy, channel order, errors and cancellation. The
 * AACLayout tests need no file: they check the lists that say which source channel goes to each
 * AAC position. Two later AAC tests confirm those lists in real files, giving each source channel
 * a frequency of its own and finding the loudest one in each decoded channel. Such round trips
 * depend on the decoder as well, so a failure there can come from either side.
 */
#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "MediaDecoder.hpp"
#include "MediaEncoder.hpp"
#include "MediaInfo.hpp"
#include "MediaLayer.hpp"
#include "TestSupport.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <gtest/gtest.h>
#include <numbers>

using namespace tesmo;
using C = OutputPlan::Codec;

namespace {

// Turns an FFmpeg speaker mask into the byte record that aacLayout, channelMap and writeAudio take
// as a source layout.
std::vector<std::uint8_t> bitmapRecord(std::uint64_t mask) { return media::channelLayoutRecord(mask); }

// Channel c holds a tone of its own; a few samples beyond full scale follow
// the start so that clamping shows.
std::vector<std::vector<float>> tones(int channels, std::size_t frames, double rate = 48000) {
    std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
    // Frequencies are multiples of 220 Hz: 220 for channel 0, 440 for channel 1 and so on, so
    // swapped planes differ in content. At level 0.5 the tones alone never reach full scale.
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            planes[c][i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 220.0 * (c + 1) * i / rate));
    // Samples 100 to 109 alternate between -1.25 at even and 1.5 at odd indices, so both ends of
    // the range are exceeded. Planes of 100 frames or fewer are left as they are.
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 100; i < 110 && i < frames; ++i)
            planes[c][i] = i % 2 ? 1.5f : -1.25f;
    return planes;
}

// Returns the payload so that callers can compare the exact text. If nothing is thrown, the
// failure is recorded and an empty string comes back, which also fails the callers that only ask
// for some text.
std::string encodeTextOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const BatchError& e) {
        EXPECT_EQ(e.kind(), BatchError::Kind::encode);
        return e.payload();
    }
    ADD_FAILURE() << "no BatchError";
    return {};
}

// Energy of a tone in a signal (Goertzel).
double toneEnergy(std::span<const float> x, double frequency, double rate) {
    // Coefficient of the two-term recurrence below, which resonates at the given frequency. Only
    // the last two states are kept, so a single tone is measured without a full transform.
    const double k = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (const float v : x) {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Squared magnitude at that frequency, independent of the tone's phase. It also grows with the
    // signal's length, so compare results only for the same signal.
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

} // namespace

TEST(AACLayout, WaveOrderBecomesAACOrder) {
    // A tag holds the layout number in its upper 16 bits and the channel count in its lower 16.
    // Entry i of order is the source channel that goes to AAC position i: for six channels, L R C
    // LFE Ls Rs with {2, 0, 1, 4, 5, 3} becomes C L R Ls Rs LFE.
    struct Case {
        int channels;
        std::uint32_t tag;
        std::vector<int> order;
    } const cases[] = {
        {1, (100u << 16) + 1, {0}},
        {2, (101u << 16) + 2, {0, 1}},
        {3, (114u << 16) + 3, {2, 0, 1}},
        {4, (108u << 16) + 4, {0, 1, 2, 3}},
        {5, (120u << 16) + 5, {2, 0, 1, 3, 4}},
        {6, (124u << 16) + 6, {2, 0, 1, 4, 5, 3}},
        {7, (142u << 16) + 7, {2, 0, 1, 5, 6, 4, 3}},
        {8, (183u << 16) + 8, {2, 0, 1, 6, 7, 4, 5, 3}},
    };
    for (const auto& c : cases) {
        // With no source layout given, the input is taken to be in WAVE order.
        const auto layout = MediaEncoder::aacLayout(c.channels, std::nullopt);
        EXPECT_EQ(layout.tag, c.tag) << c.channels;
        EXPECT_EQ(layout.order, c.order) << c.channels;
    }
}

TEST(AACLayout, SourceLayoutsAreMappedOrLeftInOrder) {
    const std::vector<int> identity6{0, 1, 2, 3, 4, 5};
    const std::vector<int> wave6{2, 0, 1, 4, 5, 3};
    // The identity order has two causes here. A source already in AAC order needs no move, while
    // one whose speakers are unknown, unmatched or of the wrong number cannot be mapped and keeps
    // its order. The longer record shows that extra bytes after the usual 32 do not disturb the
    // mapping.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> source;
        std::vector<int> order;
    } const cases[] = {
        {"5.1 side", bitmapRecord(AV_CH_LAYOUT_5POINT1), wave6},
        {"5.1 back", bitmapRecord(AV_CH_LAYOUT_5POINT1_BACK), wave6},
        {"MPEG_5_1_A tag", MediaEncoder::layoutRecord((121u << 16) + 6), wave6},
        {"already AAC order", MediaEncoder::layoutRecord((124u << 16) + 6), identity6},
        {"a longer record", [] { auto r = MediaEncoder::layoutRecord((121u << 16) + 6); r.resize(52); return r; }(), wave6},
        {"speakers AAC lacks", bitmapRecord(AV_CH_LAYOUT_HEXAGONAL), identity6},
        {"discrete channels", MediaEncoder::layoutRecord(MediaEncoder::discreteInOrderTag(6)), identity6},
        {"wrong channel count", bitmapRecord(AV_CH_LAYOUT_5POINT0), identity6},
        {"too short to hold a tag", {0x01, 0x00}, identity6},
    };
    for (const auto& c : cases) {
        const auto layout = MediaEncoder::aacLayout(6, c.source);
        // The tag depends on the channel count alone, so it stays the same even when the source
        // cannot be mapped.
        EXPECT_EQ(layout.tag, (124u << 16) + 6) << c.what;
        EXPECT_EQ(layout.order, c.order) << c.what;
    }
    // 7.1 from FFmpeg: back pair as rear surrounds, side pair as surrounds.
    EXPECT_EQ(MediaEncoder::aacLayout(8, bitmapRecord(AV_CH_LAYOUT_7POINT1)).order,
              (std::vector<int>{2, 0, 1, 6, 7, 4, 5, 3}));
    // Mono and stereo never consult the source.
    EXPECT_EQ(MediaEncoder::aacLayout(2, bitmapRecord(AV_CH_LAYOUT_5POINT1)).order, (std::vector<int>{0, 1}));
}

TEST(AACLayout, ChannelMapLeavesMissingSpeakersUnset) {
    // The result has one entry per target speaker, holding the index of the source channel that
    // feeds it. The source is L R C and the target C L R, which gives {2, 0, 1}.
    EXPECT_EQ(MediaEncoder::channelMap(bitmapRecord(AV_CH_LAYOUT_SURROUND), MediaEncoder::layoutRecord((114u << 16) + 3), 3),
              (std::vector<int>{2, 0, 1}));
    // This source has a back centre in place of the front centre, so the target's C finds no match
    // and gets -1, while L and R are still found.
    EXPECT_EQ(MediaEncoder::channelMap(bitmapRecord(AV_CH_LAYOUT_2_1), MediaEncoder::layoutRecord((114u << 16) + 3), 3),
              (std::vector<int>{-1, 0, 1}));
    // An empty record names no speakers, so each entry stays -1.
    EXPECT_EQ(MediaEncoder::channelMap({}, MediaEncoder::layoutRecord((114u << 16) + 3), 3), (std::vector<int>{-1, -1, -1}));
    // The tag fills the first four bytes, low byte first: (124 << 16) + 6 is stored as 6, 0, 124,
    // 0. The other 28 bytes are zero.
    const auto record = MediaEncoder::layoutRecord((124u << 16) + 6);
    ASSERT_EQ(record.size(), 32u);
    EXPECT_EQ(record[0], 6);
    EXPECT_EQ(record[2], 124);
    EXPECT_TRUE(std::all_of(record.begin() + 4, record.end(), [](auto b) { return b == 0; }));
}

TEST(AACLayout, HoldsOneToEightChannels) {
    for (const int n : {0, 9, 12})
        EXPECT_EQ(encodeTextOf([&] { MediaEncoder::aacLayout(n, std::nullopt); }),
                  "AAC holds up to 8 channels, not " + std::to_string(n));
}

TEST(WriteAudio, AACBitRateGrowsWithChannelsUpToStereo) {
    // 160,000 bits per second for each channel, held at the stereo figure from two channels up.
    EXPECT_EQ(MediaEncoder::aacBitRate(1), 160'000);
    EXPECT_EQ(MediaEncoder::aacBitRate(2), 320'000);
    EXPECT_EQ(MediaEncoder::aacBitRate(6), 320'000);
}

TEST(WriteAudio, EachFormatReadsBackWithItsFacts) {
    // Integer formats are allowed one step of error, 1/32,768 at 16 bits and 1/8,388,608 at 24.
    // Full scale needs it: the largest 16-bit sample is 32,767/32,768, so an input clamped to 1.0
    // comes back one step lower. Float PCM must return exactly.
    struct Case {
        const char* file;
        OutputPlan::Codec codec;
        int channels;
        const char* codecName;
        int bits;
        bool isFloat;
        double tolerance;  // largest difference from the (clamped) input
    } const cases[] = {
        {"s16.wav", C::pcm(16, false, false), 2, "PCM", 16, false, 1.0 / 32768},
        {"s24.wav", C::pcm(24, false, false), 1, "PCM", 24, false, 1.0 / 8388608},
        {"f32.wav", C::pcm(32, true, false), 2, "PCM", 32, true, 0},
        {"f32.caf", C::pcm(32, true, false), 2, "PCM", 32, true, 0},
        {"s24.caf", C::pcm(24, false, false), 2, "PCM", 24, false, 1.0 / 8388608},
        {"s16.aiff", C::pcm(16, false, true), 2, "PCM", 16, false, 1.0 / 32768},
        {"s24.aiff", C::pcm(24, false, true), 1, "PCM", 24, false, 1.0 / 8388608},
        {"s24.aifc", C::pcm(24, false, true), 2, "PCM", 24, false, 1.0 / 8388608},
        {"six.wav", C::pcm(24, false, false), 6, "PCM", 24, false, 1.0 / 8388608},
        {"s16.flac", C::flac(16), 2, "FLAC", 16, false, 1.0 / 32768},
        {"s24.flac", C::flac(24), 2, "FLAC", 24, false, 1.0 / 8388608},
        {"six.flac", C::flac(24), 6, "FLAC", 24, false, 1.0 / 8388608},
        {"s16.m4a", C::alac(16), 2, "ALAC", 16, false, 1.0 / 32768},
        {"s24.m4a", C::alac(24), 1, "ALAC", 24, false, 1.0 / 8388608},
        {"six.m4a", C::alac(24), 6, "ALAC", 24, false, 1.0 / 8388608},
    };
    test::TempDir dir;
    const std::size_t frames = 100'000;  // two blocks: 65,536 and 34,464 frames
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto planes = tones(c.channels, frames);
        const auto path = dir / c.file;
        MediaEncoder::writeAudio(planes, 48000, c.codec, std::nullopt, path);

        const MediaInfo info = MediaInfo::probe(path);
        EXPECT_EQ(info.codec, c.codecName);
        EXPECT_TRUE(info.isLossless);
        EXPECT_EQ(info.bitsPerSample, c.bits);
        EXPECT_EQ(info.isFloat, c.isFloat);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.sampleRate, 48000);
        // Of the cases above only six.wav gets here; the six-channel FLAC and ALAC files are not
        // held to this.
        if (c.codec.is<OutputPlan::Codec::PCM>() && c.channels > 2) {
            EXPECT_FALSE(info.channelLayout.has_value());  // channels in order, no speakers named
        }

        const DecodedAudio back = MediaDecoder::decode(path, info);
        ASSERT_EQ(back.planes.size(), planes.size());
        for (int ch = 0; ch < c.channels; ++ch) {
            ASSERT_EQ(back.planes[ch].size(), frames);
            double worst = 0;
            // Compares each frame, including those on both sides of 65,536 where the two blocks
            // meet, so a lost or repeated frame there would show as a large difference.
            for (std::size_t i = 0; i < frames; ++i) {
                // Float files keep samples beyond full scale, so 1.5 must come back as 1.5; in
                // integer files it must come back as 1.0.
                const float expected = c.isFloat ? planes[ch][i] : std::clamp(planes[ch][i], -1.0f, 1.0f);
                worst = std::max(worst, std::abs(static_cast<double>(back.planes[ch][i]) - expected));
            }
            EXPECT_LE(worst, c.tolerance) << "channel " << ch;
        }
    }
}

TEST(WriteAudio, AACKeepsEveryChannelAtItsSpeaker) {
    test::TempDir dir;
    const double rate = 48000;
    // Half a second separates frequencies about 2 Hz apart, far finer than the 220 Hz or more
    // between these tones.
    const std::size_t frames = 24000;
    struct Case {
        int channels;
        std::vector<double> frequencies;  // per source channel, in WAVE order
        std::vector<int> heard;           // the source channel at each decoded (FFmpeg-ordered) speaker
    } const cases[] = {
        {1, {440}, {0}},
        {2, {440, 660}, {0, 1}},
        {3, {440, 660, 880}, {0, 1, 2}},
        {4, {440, 660, 880, 1100}, {0, 1, 2, 3}},
        {5, {440, 660, 880, 1100, 1320}, {0, 1, 2, 3, 4}},
        {6, {440, 660, 880, 60, 1100, 1320}, {0, 1, 2, 3, 4, 5}},  // the LFE gets a low tone
        // L R C LFE Cs Ls Rs comes back as L R C LFE Ls Rs Cs, FFmpeg's order.
        {7, {440, 660, 880, 60, 1100, 1320, 1540}, {0, 1, 2, 3, 5, 6, 4}},
        {8, {440, 660, 880, 60, 1100, 1320, 1540, 1760}, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        std::vector<std::vector<float>> planes(c.channels, std::vector<float>(frames));
        for (int ch = 0; ch < c.channels; ++ch)
            for (std::size_t i = 0; i < frames; ++i)
                planes[ch][i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * c.frequencies[ch] * i / rate));
        const auto path = dir / ("tones" + std::to_string(c.channels) + ".m4a");
        // No layout is passed, so the encoder has to assume WAVE order for the planes.
        MediaEncoder::writeAudio(planes, rate, C::aac(), std::nullopt, path);

        const MediaInfo info = MediaInfo::probe(path);
        EXPECT_EQ(info.codec, "AAC");
        EXPECT_EQ(info.channels, c.channels);
        const DecodedAudio back = MediaDecoder::decode(path, info);
        ASSERT_EQ(back.planes.size(), planes.size());
        // AAC works in frames of 1,024 samples and may pad or trim, so the length may be off by
        // two of them.
        EXPECT_NEAR(static_cast<double>(back.frames()), static_cast<double>(frames), 2048);
        for (int ch = 0; ch < c.channels; ++ch) {
            // Starting at -1 lets the first tone become the candidate even at zero energy; later
            // tones must be strictly louder to replace it.
            int loudest = -1;
            double best = -1;
            for (int tone = 0; tone < c.channels; ++tone)
                if (const double e = toneEnergy(back.planes[ch], c.frequencies[tone], rate); e > best) {
                    best = e;
                    loudest = tone;
                }
            EXPECT_EQ(loudest, c.heard[ch]) << "decoded channel " << ch;
        }
    }
}

TEST(WriteAudio, AACFollowsTheSourceLayoutItIsGiven) {
    test::TempDir dir;
    const double rate = 48000;
    const std::size_t frames = 24000;
    // Unlike the test before, the speakers are named by a mask. For 6.1 the source has its back
    // centre at 4 and its side pair at 5 and 6; the decoded file puts the pair first, so positions
    // 4, 5 and 6 hear channels 5, 6 and 4.
    struct Case {
        std::uint64_t mask;                // the source's speakers, in FFmpeg's order
        std::vector<int> heard;            // the source channel at each decoded speaker
    } const cases[] = {
        {AV_CH_LAYOUT_5POINT1, {0, 1, 2, 3, 4, 5}},          // side surrounds come back as back ones
        {AV_CH_LAYOUT_6POINT1, {0, 1, 2, 3, 5, 6, 4}},       // FL FR FC LFE BC SL SR
        {AV_CH_LAYOUT_7POINT1, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    // Shared by the cases, each using as many as it has channels. The low 60 Hz tone sits at index
    // 3, which is the LFE in all three layouts.
    const std::vector<double> frequencies{440, 660, 880, 60, 1100, 1320, 1540, 1760};
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.heard.size());
        SCOPED_TRACE(n);
        std::vector<std::vector<float>> planes(n, std::vector<float>(frames));
        for (int ch = 0; ch < n; ++ch)
            for (std::size_t i = 0; i < frames; ++i)
                planes[ch][i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * frequencies[ch] * i / rate));
        const auto path = dir / ("mapped" + std::to_string(n) + ".m4a");
        MediaEncoder::writeAudio(planes, rate, C::aac(), bitmapRecord(c.mask), path);
        const DecodedAudio back = MediaDecoder::decode(path, MediaInfo::probe(path));
        ASSERT_EQ(back.planes.size(), planes.size());
        for (int ch = 0; ch < n; ++ch) {
            int loudest = -1;
            double best = -1;
            for (int tone = 0; tone < n; ++tone)
                if (const double e = toneEnergy(back.planes[ch], frequencies[tone], rate); e > best) {
                    best = e;
                    loudest = tone;
                }
            EXPECT_EQ(loudest, c.heard[ch]) << "decoded channel " << ch;
        }
    }
}

TEST(WriteAudio, EmptyPlanesLeaveAHeaderOnly) {
    test::TempDir dir;
    // Two planes without samples: the channel count comes from the number of planes, so it is
    // known even with no frames to write.
    const std::vector<std::vector<float>> planes(2);
    for (const auto& [name, codec] : {std::pair{"empty.wav", C::pcm(16, false, false)}, std::pair{"empty.flac", C::flac(16)},
                                      std::pair{"empty.m4a", C::aac()}}) {
        MediaEncoder::writeAudio(planes, 44100, codec, std::nullopt, dir / name);
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    }
    // FFmpeg's WAV header with its software tag, and a data chunk of no bytes.
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.wav"), 78u);
    // The stream header alone must be enough for a probe to find both channels. The M4A file is
    // checked only for its existence.
    EXPECT_EQ(MediaInfo::probe(dir / "empty.flac").channels, 2);
}

TEST(WriteAudio, FailuresNameTheDestination) {
    test::TempDir dir;
    const auto planes = tones(2, 1000);

    // An existing file is never overwritten.
    const auto taken = dir / "taken.wav";
    // The temporary stream closes at the end of this statement, so the seven bytes are in the file
    // before writeAudio meets it. The size check afterwards shows that the refusal did not
    // truncate it.
    std::ofstream(taken) << "keep me";
    EXPECT_EQ(encodeTextOf([&] { MediaEncoder::writeAudio(planes, 48000, C::pcm(16, false, false), std::nullopt, taken); }),
              "taken.wav: " + media::errorText(AVERROR(EEXIST)));
    EXPECT_EQ(std::filesystem::file_size(taken), 7u);

    // Missing folders are not created, and the message gives just the file name without the
    // folders before it.
    const auto missing = dir / "no" / "such" / "out.flac";
    EXPECT_EQ(encodeTextOf([&] { MediaEncoder::writeAudio(planes, 48000, C::flac(24), std::nullopt, missing); }),
              "out.flac: " + media::errorText(AVERROR(ENOENT)));

    const std::vector<std::vector<float>> nine(9, std::vector<float>(1000));
    // The channel limit is reported in the same words as by aacLayout, with no file name in front.
    EXPECT_EQ(encodeTextOf([&] { MediaEncoder::writeAudio(nine, 48000, C::aac(), std::nullopt, dir / "nine.m4a"); }),
              "AAC holds up to 8 channels, not 9");

    // Planes of unequal length, and below a sample rate of zero, must be refused with an encode
    // error. Its wording is left open; it just may not be empty.
    const std::vector<std::vector<float>> ragged{std::vector<float>(1000), std::vector<float>(10)};
    EXPECT_FALSE(encodeTextOf([&] { MediaEncoder::writeAudio(ragged, 48000, C::flac(16), std::nullopt, dir / "r.flac"); })
                     .empty());
    EXPECT_FALSE(encodeTextOf([&] { MediaEncoder::writeAudio(planes, 0, C::flac(16), std::nullopt, dir / "z.flac"); })
                     .empty());
}

TEST(WriteAudio, StopsBeforeABlockWhenCancelled) {
    test::TempDir dir;
    std::stop_source stop;
    // The stop is requested before the call, so the check ahead of the first block has to catch
    // it.
    stop.request_stop();
    const auto planes = tones(1, 70'000);
    EXPECT_THROW(MediaEncoder::writeAudio(planes, 48000, C::pcm(16, false, false), std::nullopt, dir / "c.wav",
                                          stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(std::filesystem::exists(dir / "c.wav"));  // the partial file is the caller's to remove
}

TEST(WriteAudio, NonFiniteSamplesAreWrittenAsSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Places in both blocks: 0 and 500 lie in the first, 70,000 and 99,999 in the second, which
    // begins at 65,536. The first and last samples are among them.
    const std::pair<std::size_t, float> damaged[] = {{0, nan}, {500, inf}, {70'000, -inf}, {99'999, nan}};
    auto planes = tones(2, 100'000);
    for (auto& plane : planes)
        for (const auto& [index, value] : damaged)
            plane[index] = value;
    struct Case {
        const char* file;
        OutputPlan::Codec codec;
        double tolerance;
    } const cases[] = {
        {"f32.wav", C::pcm(32, true, false), 0},
        {"s16.wav", C::pcm(16, false, false), 1.0 / 32768},
        {"s24.flac", C::flac(24), 1.0 / 8388608},
        {"s24.m4a", C::alac(24), 1.0 / 8388608},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = dir / c.file;
        MediaEncoder::writeAudio(planes, 48000, c.codec, std::nullopt, path);
        std::vector<float> written;
        // A tolerance of zero also marks the float case, both here and where the expected value is
        // chosen below.
        if (c.tolerance == 0) {  // float PCM
            // The file's own bytes: the decoder would silence a NaN itself.
            std::ifstream in(path, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            // The samples start 8 bytes after this name: 4 for the name itself and 4 for the chunk
            // size. Everything from there to the end of the file is read as 4-byte floats, so the
            // data chunk must come last.
            const auto data = bytes.find("data");
            ASSERT_NE(data, std::string::npos);
            written.resize((bytes.size() - data - 8) / 4);
            std::memcpy(written.data(), bytes.data() + data + 8, written.size() * 4);
            // Two channels of 100,000 frames make 200,000 floats; bytes after the samples would
            // break this count.
            ASSERT_EQ(written.size(), 2 * planes[0].size());
            // Safe to do in place, since the read position 2 * i is never behind the write
            // position i.
            for (std::size_t i = 0; i < planes[0].size(); ++i)
                written[i] = written[2 * i];  // the first channel of the interleaved frames
            written.resize(planes[0].size());
        } else {
            // Integer samples cannot hold NaN or infinity, so the decoder's own silencing cannot
            // hide a wrong value here.
            written = MediaDecoder::decode(path, MediaInfo::probe(path)).planes.at(0);
        }
        ASSERT_EQ(written.size(), planes[0].size());
        for (const auto& [index, value] : damaged)
            EXPECT_EQ(written[index], 0.0f) << index;
        double worst = 0;
        // Damaged places are skipped because their difference from the input is not a finite
        // number; the loop above has already required them to be zero.
        for (std::size_t i = 0; i < written.size(); ++i)
            if (std::isfinite(planes[0][i])) {
                const float expected = c.tolerance == 0 ? planes[0][i] : std::clamp(planes[0][i], -1.0f, 1.0f);
                worst = std::max(worst, std::abs(static_cast<double>(written[i]) - expected));
            }
        EXPECT_LE(worst, c.tolerance);
    }
    // AAC is lossy: nothing but finite, bounded sound comes back.
    const auto aac = dir / "aac.m4a";
    // No sample is compared by position, since lossy coding changes values and may shift them. The
    // bound of 2.0 leaves room above the 1.5 peaks in the input.
    MediaEncoder::writeAudio(planes, 48000, C::aac(), std::nullopt, aac);
    for (const auto& plane : MediaDecoder::decode(aac, MediaInfo::probe(aac)).planes)
        for (const float v : plane)
            ASSERT_TRUE(std::isfinite(v) && std::abs(v) < 2.0f);
}
