/*
 * Runs the batch processor on short synthetic files made with sox and ffmpeg, then checks what it
 * writes, reports and leaves on disk. The first tests call the rate, sample-count and channel
 * helpers directly; later ones take a source through probe and process, then probe or decode the
 * result. Most of these share one processor and one models folder, while their sources and results
 * go to temporary folders of their own. As the tones last about 0.3 s, expected sample counts
 * follow from the rate and the number of channels.
 */
#include "BatchProcessor.hpp"

#include "AudioIO.hpp"
#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "MP3Encoder.hpp"
#include "MediaDecoder.hpp"
#include "MediaFixtures.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tesmo {
namespace {

namespace fs = std::filesystem;

// A models tree holding the generated checkpoint under the general model's folder.
const fs::path& modelsFolder() {
    // Declared before the other statics, so the folder exists when the link is made and is removed
    // only when the program ends.
    static test::TempDir dir;
    static const bool made = [] {
        const auto target = dir / "Models" / std::string(folder(ModelChoice::general));
        fs::create_directories(target);
        // Only the general model gets weights here, so the tests can use the other choices as
        // models that are not available.
        fs::create_symlink(test::checkpointPath(), target / "model.safetensors");
        return true;
    }();
    (void)made;
    static const fs::path path = dir / "Models";
    return path;
}

// Built on first use and kept for the whole program. Tests that use it must not assume a fresh
// processor, and it has to stay usable after a cancelled run.
BatchProcessor& sharedProcessor() {
    static BatchProcessor processor(modelsFolder());
    return processor;
}

// Short sources keep the network's work small.
fs::path makeSource(const fs::path& dir, const std::string& name, const std::string& soxFormat) {
    const auto out = dir / name;
    // The format options stand before the output name, so sox applies them to the file it writes.
    // Single quotes allow spaces in the path but no quote character. As the error output is
    // discarded, the exit status is the only sign of failure.
    const std::string command =
        "sox -n " + soxFormat + " '" + out.string() + "' synth 0.3 sine 440 vol 0.25 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("sox failed: " + command);
    return out;
}

// A file that cannot be opened gives an empty string rather than an error.
std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A folder that does not exist gives an empty set. Comparing whole listings also reveals temporary
// files that a run left behind.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    if (fs::exists(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
    return names;
}

// Describes a file that does not have to exist; the helpers tested with it work from these fields.
MediaInfo plainInfo(const std::string& name, double rate, int channels, double duration) {
    MediaInfo info;
    info.url = fs::path("/nowhere") / name;
    info.sampleRate = rate;
    info.channels = channels;
    info.duration = duration;
    info.codec = "Linear PCM";
    info.isLossless = true;
    info.bitsPerSample = 16;
    return info;
}

TEST(BatchProcessor, ModelRateTable) {
    // Each pair is an output rate and the rate the network should work at: 88200 goes to its half,
    // 44100, while 11025 goes down to 8000.
    const std::vector<std::pair<int, int>> cases = {{44100, 44100}, {48000, 48000}, {96000, 48000}, {88200, 44100},
                                                    {192000, 48000}, {11025, 8000}, {16000, 16000}};
    for (const auto& [out, model] : cases)
        EXPECT_EQ(BatchProcessor::modelRate(out), model) << out;
}

TEST(BatchProcessor, OutputRateTable) {
    struct Case {
        std::string name;
        double rate;
        OutputFormat format;
        OutputRate choice;
        int expected;
    };
    // Bandwidth extension raises 44100 to 48000 but leaves 96000 alone. The lossy formats pull the
    // rate into their range: 7000 goes up to 8000, 96000 comes down to 48000, and 11025 stays
    // because it already fits.
    const std::vector<Case> cases = {
        {"a.wav", 44100, OutputFormat::automatic, OutputRate::original, 44100},
        {"a.wav", 44100, OutputFormat::automatic, OutputRate::bandwidthExtension, 48000},
        {"a.wav", 96000, OutputFormat::automatic, OutputRate::bandwidthExtension, 96000},
        {"a.wav", 11025, OutputFormat::aac, OutputRate::original, 11025},
        {"a.wav", 7000, OutputFormat::aac, OutputRate::original, 8000},
        {"a.wav", 96000, OutputFormat::mp3, OutputRate::original, 48000},
        {"a.wav", 96000, OutputFormat::aac, OutputRate::original, 48000},
    };
    for (const auto& c : cases) {
        BatchSettings settings;
        settings.format = c.format;
        settings.rate = c.choice;
        EXPECT_EQ(BatchProcessor::outputRate(plainInfo(c.name, c.rate, 1, 1), settings), c.expected) << c.rate;
    }
}

TEST(BatchProcessor, PlannedSamples) {
    BatchSettings settings;
    settings.speed = SpeedChoice::standard;
    const auto info = plainInfo("a.wav", 44100, 2, 10);
    // 10 s at 44100 Hz make 441,000 samples for each channel, hence 882,000 for two; the mono
    // choice leaves one plane to work on.
    EXPECT_DOUBLE_EQ(BatchProcessor::plannedSamples(info, settings), 882'000);
    settings.stereo = StereoChoice::mono;
    EXPECT_DOUBLE_EQ(BatchProcessor::plannedSamples(info, settings), 441'000);
    // A channel count of 0 is planned as one channel, so the estimate does not drop to zero.
    EXPECT_DOUBLE_EQ(BatchProcessor::plannedSamples(plainInfo("a.wav", 44100, 0, 10), BatchSettings{}), 441'000);
}

TEST(BatchProcessor, DualMonoAndMixDown) {
    const std::vector<float> zeros(4, 0.0f);
    // 5e-19 as the sum of squared differences matches; 2e-18 does not.
    const float small = static_cast<float>(std::sqrt(5e-19));
    const float large = static_cast<float>(std::sqrt(2e-18));
    const std::vector<std::vector<float>> near = {zeros, {small, 0, 0, 0}};
    const std::vector<std::vector<float>> far = {zeros, {large, 0, 0, 0}};
    EXPECT_TRUE(BatchProcessor::isDualMono(near));
    EXPECT_FALSE(BatchProcessor::isDualMono(far));
    // Planes of unequal length are never dual mono. In the mix the missing third sample counts as
    // silence and the divisor stays 2: (1 + 3) / 2, (2 + 4) / 2 and (3 + 0) / 2.
    const std::vector<std::vector<float>> planes = {{1, 2, 3}, {3, 4}};
    EXPECT_FALSE(BatchProcessor::isDualMono(planes));
    EXPECT_EQ(BatchProcessor::mixDown(planes), (std::vector<float>{2, 3, 1.5f}));
}

TEST(BatchProcessor, WeightsAndAvailability) {
    // A processor of its own, so the answers cannot depend on a model that another test has
    // already loaded.
    BatchProcessor processor(modelsFolder());
    EXPECT_EQ(processor.weightsURL(ModelChoice::general),
              modelsFolder() / std::string(folder(ModelChoice::general)) / "model.safetensors");
    EXPECT_TRUE(processor.isAvailable(ModelChoice::general));
    EXPECT_FALSE(processor.isAvailable(ModelChoice::laughter));
}

TEST(BatchProcessor, MissingModel) {
    test::TempDir empty;
    BatchProcessor processor(empty.path());
    try {
        processor.prepare(ModelChoice::general);
        // FAIL returns from the test, so a prepare that does not throw is reported here and the
        // rest is not run.
        FAIL() << "no error";
    } catch (const BatchError& error) {
        EXPECT_EQ(error.kind(), BatchError::Kind::missingModel);
        EXPECT_EQ(std::string(error.what()), "Model not found: NVIDIA-NemotronLabs-RE-USE");
    }
    test::TempDir dir;
    const auto source = makeSource(dir.path(), "m.wav", "-r 16000 -c 1 -b 16");
    // The source itself is valid, which leaves the missing model as the reason for the error.
    const auto info = MediaInfo::probe(source);
    std::vector<Stage> stages;
    EXPECT_THROW(processor.process(info, BatchSettings{}, [&](Stage s, double) { stages.push_back(s); }), BatchError);
    // Exactly one update: the model is looked up before any reading starts, so a missing one is
    // reported without decoding the file first.
    EXPECT_EQ(stages, std::vector<Stage>{Stage::loadingModel});
}

// One row of the file table below. The expected channels and rate are those of the written file,
// which can differ from what the network worked on.
struct FileCase {
    std::string name;
    std::string soxFormat;
    BatchSettings settings;
    int expectedChannels;
    double expectedRate;
    double expectedEnhanced;  // samples at the model rate: working planes × 0.3 s × model rate
};

TEST(BatchProcessor, ProcessesFiles) {
    BatchSettings monoChoice;
    monoChoice.stereo = StereoChoice::mono;
    BatchSettings wider;
    wider.rate = OutputRate::bandwidthExtension;
    BatchSettings dry;
    dry.strength = 0;
    // Copied from the wider settings, so it keeps bandwidth extension and also tests resampling
    // without enhancement.
    BatchSettings negativeWider = wider;
    negativeWider.strength = -0.2;  // acts as 0
    BatchSettings standard;
    standard.speed = SpeedChoice::standard;
    // One plane of 0.3 s gives 4800 samples at 16000 Hz and 14400 at 48000 Hz. The two like
    // channels of twin.flac count as one plane, and the six of surround.wav are mixed to one, so
    // both expect 4800. The 96000 Hz source also expects 14400, because the network works at 48000
    // there.
    const std::vector<FileCase> cases = {
        {"mono.wav", "-r 16000 -c 1 -b 16", standard, 1, 16000, 4800},
        {"twin.flac", "-r 16000 -c 2 -b 16", BatchSettings{}, 2, 16000, 4800},
        {"surround.wav", "-r 16000 -c 6 -b 16", monoChoice, 6, 16000, 4800},
        {"wide.wav", "-r 44100 -c 1 -b 16", wider, 1, 48000, 14400},
        {"high.wav", "-r 96000 -c 1 -b 16", BatchSettings{}, 1, 96000, 14400},
        {"dry.wav", "-r 16000 -c 1 -b 16", dry, 1, 16000, 4800},
        {"dry-wide.wav", "-r 44100 -c 1 -b 16", negativeWider, 1, 48000, 14400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto source = makeSource(dir.path(), c.name, c.soxFormat);
        const auto original = bytesOf(source);
        const auto info = MediaInfo::probe(source);
        const auto result = sharedProcessor().process(info, c.settings);

        // Processing must leave the source byte for byte as it was.
        EXPECT_EQ(bytesOf(source), original);
        EXPECT_EQ(result.output.parent_path(), dir.path());
        EXPECT_EQ(result.output.stem().string(), source.stem().string() + "-enhanced");
        EXPECT_EQ(result.plan, OutputPlan::resolve(info, c.settings));
        EXPECT_EQ(result.peaks.size(), 160u);
        EXPECT_GE(result.elapsed, 0);
        EXPECT_NEAR(result.enhancedSamples, c.expectedEnhanced, 2);
        // Comparing the full listing proves that the source and the result are the only files
        // left, with no temporary one beside them.
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{source.filename().string(),
                                                              result.output.filename().string()}));

        const auto written = MediaInfo::probe(result.output);
        EXPECT_EQ(written.channels, c.expectedChannels);
        EXPECT_EQ(written.sampleRate, c.expectedRate);
        const auto out = MediaDecoder::decode(result.output, written);
        for (std::size_t p = 1; p < out.planes.size(); ++p)
            EXPECT_EQ(out.planes[p], out.planes[0]);  // one enhanced plane, written to every channel

        // At strength 0 or below nothing of the enhancement may be heard, so the output must equal
        // the source brought to the output rate. Looking at plane 0 is enough, since both dry rows
        // are mono.
        if (c.settings.strength <= 0) {
            const auto in = MediaDecoder::decode(source, info);
            const auto resampled = AudioIO::resample(AudioClip{in.planes[0], static_cast<int>(in.sampleRate)},
                                                     static_cast<int>(c.expectedRate))
                                       .samples;
            // Resampling may give the two slightly different lengths, so the common part is
            // compared. The check after it keeps an empty range from passing unnoticed.
            const std::size_t shared = std::min(resampled.size(), out.planes[0].size());
            ASSERT_GT(shared, 0u);
            for (std::size_t j = 0; j < shared; ++j)
                ASSERT_NEAR(out.planes[0][j], resampled[j], 1.0 / 32768 + 1e-6) << j;  // 16-bit output
        }
    }
}

TEST(BatchProcessor, EveryChannelIsWorkedOnItsOwn) {
    // Channels of different tones: each is enhanced by itself and written to
    // its own place (a source with its channels rotated gives the same
    // channels, rotated), the dry mix takes each channel's own source, and
    // progress runs across the channels.
    const struct {
        std::string name;
        int channels;
        std::string tones;
    } cases[] = {
        {"two tones.wav", 2, "sine 300 sine 700"},
        {"surround.wav", 6, "sine 200 sine 350 sine 500 sine 650 sine 800 sine 950"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Builds the same tones each time; the effect text, which may be empty, is the only
        // difference between two files made for a case.
        const auto make = [&](const std::string& name, const std::string& effect) {
            const auto out = dir / name;
            // Without dither, so that both files hold the same samples.
            const std::string command = "sox -D -n -r 16000 -b 16 -c " + std::to_string(c.channels) + " '" + out.string() +
                                        "' synth 0.3 " + c.tones + " vol 0.25 " + effect + " 2>/dev/null";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("sox failed: " + command);
            return out;
        };
        // Output channel k takes source channel k + 1 and the last one takes the first: "remix 2
        // 1" for two channels, "remix 2 3 4 5 6 1" for six.
        std::string rotation = "remix";
        for (int k = 1; k <= c.channels; ++k)
            rotation += " " + std::to_string(k % c.channels + 1);
        const auto source = make(c.name, "");
        const auto rotated = make("rotated " + c.name, rotation);

        std::vector<std::pair<Stage, double>> updates;
        const auto info = MediaInfo::probe(source);
        const auto result = sharedProcessor().process(info, BatchSettings{}, [&](Stage s, double f) {
            updates.emplace_back(s, f);
        });
        // Different tones rule out the dual mono shortcut, so the count covers every channel: 9600
        // samples for two and 28800 for six, with 2 samples of slack for each.
        EXPECT_NEAR(result.enhancedSamples, c.channels * 4800.0, 2 * c.channels);
        const auto decodeFile = [](const fs::path& path) { return MediaDecoder::decode(path, MediaInfo::probe(path)); };
        const auto written = decodeFile(result.output);
        ASSERT_EQ(written.planes.size(), static_cast<std::size_t>(c.channels));
        const auto turned = decodeFile(sharedProcessor().process(MediaInfo::probe(rotated), BatchSettings{}).output);
        ASSERT_EQ(turned.planes.size(), written.planes.size());
        for (int k = 0; k < c.channels; ++k) {
            SCOPED_TRACE(k);
            const auto& mine = written.planes[static_cast<std::size_t>(k)];
            // Undoes the rotation. Source channel k sits one place earlier in the rotated file,
            // and the first wraps round to the end: with six channels, k = 0 is found at (0 + 5) %
            // 6 = 5.
            const auto& theirs = turned.planes[static_cast<std::size_t>((k + c.channels - 1) % c.channels)];
            ASSERT_EQ(mine.size(), theirs.size());
            for (std::size_t j = 0; j < mine.size(); ++j)
                ASSERT_NEAR(mine[j], theirs[j], 2.0 / 32768) << j;
            // Without this, one channel copied to all places would pass the rotation check too.
            if (k > 0)
                EXPECT_NE(mine, written.planes[0]);
        }
        // Enhancing goes from the first channel to the last.
        double highest = 0;
        for (const auto& [stage, fraction] : updates)
            if (stage == Stage::enhancing && fraction < 1)
                highest = std::max(highest, fraction);
        EXPECT_GT(highest, (c.channels - 1.0) / c.channels);

        BatchSettings dry;
        dry.strength = 0;
        // With strength 0 each channel must come back as its own source. The rate does not change
        // here, so the lengths must match exactly as well.
        const auto unchanged = decodeFile(sharedProcessor().process(info, dry).output);
        const auto original = decodeFile(source);
        ASSERT_EQ(unchanged.planes.size(), original.planes.size());
        for (std::size_t k = 0; k < original.planes.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(unchanged.planes[k].size(), original.planes[k].size());
            for (std::size_t j = 0; j < original.planes[k].size(); ++j)
                ASSERT_NEAR(unchanged.planes[k][j], original.planes[k][j], 1.0 / 32768 + 1e-6) << j;
        }
    }
}

TEST(BatchProcessor, ProgressSequence) {
    test::TempDir dir;
    const auto source = makeSource(dir.path(), "p.wav", "-r 16000 -c 1 -b 16");
    const auto info = MediaInfo::probe(source);
    std::vector<std::pair<Stage, double>> updates;
    sharedProcessor().process(info, BatchSettings{}, [&](Stage s, double f) { updates.emplace_back(s, f); });

    // Two updates are checked at the start and three at the end. Fewer than five would make these
    // overlap, and the indexing below relies on there being enough.
    ASSERT_GE(updates.size(), 5u);
    EXPECT_EQ(updates[0], std::make_pair(Stage::loadingModel, 0.0));
    EXPECT_EQ(updates[1], std::make_pair(Stage::reading, 0.0));
    const auto tail = std::vector(updates.end() - 3, updates.end());
    EXPECT_EQ(tail, (std::vector<std::pair<Stage, double>>{
                        {Stage::enhancing, 1.0}, {Stage::saving, 0.0}, {Stage::saving, 1.0}}));
    // Between them: reading updates, then enhancing updates, in order.
    std::size_t k = 2;
    // Stops at the first update that is not about reading. From there on the loop below accepts
    // only enhancing, so a reading update that comes late fails the test.
    while (k < updates.size() - 3 && updates[k].first == Stage::reading)
        ++k;
    // Carries the previous fraction along, so progress that goes backwards is caught; repeated
    // values are allowed.
    double last = 0;
    for (; k < updates.size() - 3; ++k) {
        EXPECT_EQ(updates[k].first, Stage::enhancing);
        EXPECT_GE(updates[k].second, last);
        EXPECT_LE(updates[k].second, 1.0);
        last = updates[k].second;
    }
}

TEST(BatchProcessor, WorkerIsFreeWhileDecoding) {
    test::TempDir dir;
    const auto source = makeSource(dir.path(), "free.wav", "-r 16000 -c 1 -b 16");
    int readingUpdates = 0;
    bool prepared = false;
    sharedProcessor().process(MediaInfo::probe(source), BatchSettings{}, [&](Stage s, double) {
        // The decoder's own updates come after the first (reading, 0).
        if (s == Stage::reading && ++readingUpdates == 2) {
            // Calls into the processor from inside its own progress callback. If process kept its
            // worker busy while decoding, this call would have to wait for the very run that is
            // waiting for the callback, and the test would hang.
            sharedProcessor().prepare(ModelChoice::general);
            prepared = true;
        }
    });
    // Shows that a second reading update did arrive; without one the nested call would never have
    // been tried.
    EXPECT_TRUE(prepared);
}

// One NaN would make the network's whole output NaN, and LAME abort the process.
TEST(BatchProcessor, NonFiniteSourceSamplesAreSilenced) {
    test::TempDir dir;
    const auto source = makeSource(dir.path(), "damaged.wav", "-r 16000 -c 1 -e floating-point -b 32");
    // 0.3 s at 16000 Hz make 4800 samples, so index 4799 is the last one. The others lie near the
    // start and in the middle.
    const std::vector<std::pair<std::size_t, float>> damaged = {
        {10, std::numeric_limits<float>::quiet_NaN()},
        {1000, std::numeric_limits<float>::infinity()},
        {3000, -std::numeric_limits<float>::infinity()},
        {4799, std::numeric_limits<float>::quiet_NaN()},
    };
    test::overwriteFloatSamples(source, damaged);
    const auto info = MediaInfo::probe(source);
    // What the source holds once its damaged samples are silence.
    std::vector<float> expected = MediaDecoder::decode(source, info).planes.at(0);
    // The comparison below relies on the decoder turning each damaged sample into silence, so that
    // is checked first; at() also fails if the file is shorter than expected.
    for (const auto& [index, value] : damaged)
        ASSERT_EQ(expected.at(index), 0.0f);

    struct Case {
        OutputFormat format;
        double strength;
        double tolerance;  // against the silenced source, for the dry mix
    } const cases[] = {
        {OutputFormat::automatic, 1, -1},  // stays 32-bit float WAV
        {OutputFormat::flac, 1, -1},
        {OutputFormat::mp3, 1, -1},
        {OutputFormat::automatic, 0, 1e-6},
        {OutputFormat::flac, 0, 1.0 / 8388608 + 1e-6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.format)) + " at strength " + std::to_string(c.strength));
        // Skips just this row when no MP3 encoder is present; the other formats are still tested.
        if (c.format == OutputFormat::mp3 && !MP3Encoder::isAvailable())
            continue;
        BatchSettings settings;
        settings.format = c.format;
        settings.strength = c.strength;
        // The position in the table gives each row its own suffix, "-out0" to "-out4", so the
        // results of one source do not compete for a name. This needs c to be a reference into the
        // table.
        settings.suffix = "-out" + std::to_string(&c - cases);
        const auto result = sharedProcessor().process(info, settings);
        // Read below the decoder's own silencing, which would hide a writer's NaN.
        const auto raw = dir / "raw.f32";
        // The same raw file is used for each row, hence -y to overwrite it. With -nostdin ffmpeg
        // does not wait for input from the terminal.
        const std::string command = "ffmpeg -nostdin -y -loglevel error -i '" + result.output.string() +
                                    "' -f f32le -ac 1 '" + raw.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string bytes = bytesOf(raw);
        // Four bytes make one float. The bytes are copied as they are, which expects a
        // little-endian machine to match f32le.
        std::vector<float> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        ASSERT_GT(out.size(), 4000u);
        // An output of zeros would pass the finite check too, so the summed squares must be above
        // 0 to show that the tone survived.
        double energy = 0;
        for (const float v : out) {
            ASSERT_TRUE(std::isfinite(v)) << v;
            energy += double(v) * v;
        }
        EXPECT_GT(energy, 0);
        if (c.tolerance >= 0) {
            ASSERT_EQ(out.size(), expected.size());
            for (std::size_t j = 0; j < out.size(); ++j)
                ASSERT_NEAR(out[j], expected[j], c.tolerance) << j;
        }
    }
}

TEST(BatchProcessor, Video) {
    test::TempDir dir;
    const auto source = dir / "clip.mp4";
    // Two generated inputs, a test picture and a tone, are joined into one short file with both a
    // video and an audio stream.
    const std::string command = "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc=size=64x48:rate=10:duration=0.3 "
                                "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.3 -c:v mpeg4 -c:a aac "
                                "-shortest '" + source.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto original = bytesOf(source);
    const auto info = MediaInfo::probe(source);
    const auto result = sharedProcessor().process(info, BatchSettings{});
    EXPECT_TRUE(result.plan.isVideo);
    EXPECT_EQ(result.output, dir / "clip-enhanced.mp4");
    EXPECT_EQ(bytesOf(source), original);
    const auto written = MediaInfo::probe(result.output);
    EXPECT_EQ(written.kind, MediaInfo::Kind::video);
    EXPECT_EQ(written.sampleRate, 48000);
    // Nothing but the source and the finished video may remain, so intermediate files must be gone
    // by now.
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"clip.mp4", "clip-enhanced.mp4"}));
}

TEST(BatchProcessor, TakenNameMovesToNextNumber) {
    test::TempDir dir;
    const auto source = makeSource(dir.path(), "taken.wav", "-r 16000 -c 1 -b 16");
    const auto info = MediaInfo::probe(source);
    const auto first = dir / "taken-enhanced.wav";
    // Made once the work is done and saving begins.
    const auto result = sharedProcessor().process(info, BatchSettings{}, [&](Stage s, double f) {
        // The callback runs after the work and before the result gets its name, which imitates
        // another program taking that name in the meantime. The stream is a temporary, so the file
        // is written and closed before process goes on.
        if (s == Stage::saving && f == 0)
            std::ofstream(first) << "taken";
    });
    // The result moves on to the next free number, and the file that took the first name keeps its
    // content.
    EXPECT_EQ(result.output, dir / "taken-enhanced 2.wav");
    EXPECT_EQ(bytesOf(first), "taken");
}

TEST(BatchProcessor, NeverReplacesWhatHoldsTheName) {
    // A dangling link at the first name: the move would replace it.
    test::TempDir dir;
    const auto source = makeSource(dir.path(), "link.wav", "-r 16000 -c 1 -b 16");
    const auto info = MediaInfo::probe(source);
    // fs::exists follows links and says no for a dangling one, so a plain existence check would
    // take this name as free.
    fs::create_symlink(dir / "gone.wav", dir / "link-enhanced.wav");
    const auto result = sharedProcessor().process(info, BatchSettings{});
    EXPECT_EQ(result.output, dir / "link-enhanced 2.wav");
    // Three things must hold: the link is still there, it still points to the same place, and
    // nothing was written through it to its target.
    EXPECT_TRUE(fs::is_symlink(dir / "link-enhanced.wav"));
    EXPECT_EQ(fs::read_symlink(dir / "link-enhanced.wav"), dir / "gone.wav");
    EXPECT_FALSE(fs::exists(dir / "gone.wav"));
}

// MP3 files joined end to end, as `cat` joins them: parts of 0.3 s each,
// (rate, channels) per part.
fs::path joinedMP3(const fs::path& dir, const std::string& name, const std::vector<std::pair<int, int>>& parts) {
    std::string bytes;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto part = dir / ("part" + std::to_string(i) + ".mp3");
        const std::string command = "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=" +
                                    std::to_string(parts[i].first) + ":duration=0.3 -ac " +
                                    std::to_string(parts[i].second) + " -c:a libmp3lame '" + part.string() + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("ffmpeg failed: " + command);
        bytes += bytesOf(part);
        // Each part is removed once its bytes are taken, so the folder ends up with the joined
        // file alone.
        fs::remove(part);
    }
    const auto out = dir / name;
    // The temporary stream closes at the end of the statement, so the file is complete when its
    // path is returned.
    std::ofstream(out, std::ios::binary) << bytes;
    return out;
}

TEST(BatchProcessor, StreamsThatChangeLayoutOrRateMidway) {
    // Every part keeps its length and speed in the first part's layout and rate.
    const struct {
        std::string name;
        std::vector<std::pair<int, int>> parts;
    } cases[] = {
        {"stereo-then-mono.mp3", {{44100, 2}, {44100, 1}}},
        {"fast-then-slow.mp3", {{44100, 1}, {22050, 1}}},
    };
    for (const auto& c : cases) {
        // Each source is saved in two formats, so a fault in one encoder can be told from a fault
        // in decoding.
        for (const auto format : {OutputFormat::mp3, OutputFormat::aac}) {
            SCOPED_TRACE(c.name + " to " + std::string(rawValue(format)));
            test::TempDir dir;
            const auto source = joinedMP3(dir.path(), c.name, c.parts);
            const auto info = MediaInfo::probe(source);
            const auto decoded = MediaDecoder::decode(source, info);
            ASSERT_EQ(decoded.planes.size(), static_cast<std::size_t>(info.channels));
            // A channel that ends with the first part would give a shorter plane here; the mono
            // part has to fill both planes of a stereo stream.
            for (const auto& plane : decoded.planes)
                EXPECT_EQ(plane.size(), decoded.frames());
            // Both parts at the probed rate, give or take the coders' padding.
            EXPECT_NEAR(decoded.seconds(), 0.6, 0.08);

            BatchSettings settings;
            settings.format = format;
            const auto result = sharedProcessor().process(info, settings);
            const auto written = MediaInfo::probe(result.output);
            EXPECT_EQ(written.channels, info.channels);
            EXPECT_EQ(written.sampleRate, BatchProcessor::outputRate(info, settings));
            // The result has been through a second lossy encoder, which may add padding of its
            // own, so the tolerance is wider; the wrong total of 0.45 s would still fail.
            EXPECT_NEAR(MediaDecoder::decode(result.output, written).seconds(), 0.6, 0.12);
        }
    }
}

TEST(BatchProcessor, CreatesDestinationFolder) {
    test::TempDir dir;
    const auto source = makeSource(dir.path(), "d.wav", "-r 16000 -c 1 -b 16");
    BatchSettings settings;
    // Neither "a" nor "b" exists yet, so the whole chain of folders has to be created.
    settings.destination = Destination::Folder{(dir / "a" / "b").string()};
    const auto result = sharedProcessor().process(MediaInfo::probe(source), settings);
    EXPECT_EQ(result.output, dir / "a" / "b" / "d-enhanced.wav");
    EXPECT_EQ(listing(dir / "a" / "b"), std::set<std::string>{"d-enhanced.wav"});
}

TEST(BatchProcessor, Cancellation) {
    // Before the call, while enhancing, and when saving begins.
    const std::vector<Stage> moments = {Stage::loadingModel, Stage::enhancing, Stage::saving};
    for (const Stage moment : moments) {
        SCOPED_TRACE(static_cast<int>(moment));
        test::TempDir dir;
        const auto source = makeSource(dir.path(), "c.wav", "-r 16000 -c 2 -b 16");
        const auto original = bytesOf(source);
        const auto before = listing(dir.path());
        std::stop_source stopper;
        // For this moment the stop is requested before process is called, so the run has to notice
        // a token that is already set. The other two request it from the progress callback; asking
        // again on later updates has no further effect.
        if (moment == Stage::loadingModel)
            stopper.request_stop();
        EXPECT_THROW(sharedProcessor().process(MediaInfo::probe(source), BatchSettings{},
                                               [&](Stage s, double) {
                                                   if (s == moment)
                                                       stopper.request_stop();
                                               },
                                               stopper.get_token()),
                     CancellationError);
        // A cancelled run leaves no result and no temporary file, even when the stop comes as
        // saving begins. The next round uses the same processor, so it must also recover from the
        // cancellation.
        EXPECT_EQ(listing(dir.path()), before);
        EXPECT_EQ(bytesOf(source), original);
    }
}

} // namespace
} // namespace tesmo
