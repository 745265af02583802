// Measures the network on a checkpoint: for 10 s of audio at 16 kHz and at
// 48 kHz, in both precisions, the time taken (the best of three passes), the
// real-time factor, the arithmetic rate and the peak memory, against a roofline made of this
// machine's own matrix-product and exp rates measured in the same run, and
// where the time goes, stage by stage. Each SIMD target the machine runs is
// measured in a process of its own (oneDNN fixes its instruction set once per
// process). Then, optionally: the network beside a competing load of its own,
// the enhancer as the application runs it, and a whole file through the batch
// processor with the share of its time spent outside the network.
//   tesmo-bench MODEL.safetensors [--seconds S] [--simd avx512,avx2,baseline]
//               [--busy S] [--enhancer S] [--end-to-end S]
#include "AudioIO.hpp"
#include "BatchProcessor.hpp"
#include "Dnnl.hpp"
#include "Kernels.hpp"
#include "MediaDecoder.hpp"
#include "MediaEncoder.hpp"
#include "MediaInfo.hpp"
#include "Safetensors.hpp"
#include "SpeechEnhancer.hpp"
#include "TesmoModel.hpp"

#include <omp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace K = tesmo::Kernels;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Peak resident memory since the last reset, in bytes.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMemory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) * 1024.0;
    return 0;
}

// Multiply-adds and exponentials (logarithms counted as exps) of one forward
// pass over a [frames, bins] spectrogram, from the weights' kernel sizes.
struct Work {
    double macs = 0, exps = 0;
};

Work networkWork(const tesmo::WeightMap& w, std::int64_t frames, std::int64_t bins) {
    Work work;
    const auto conv = [&](const std::string& name, std::int64_t outH, std::int64_t outW) {
        const auto& s = w.at(name + ".weight").shape();
        work.macs += double(outH) * outW * s[0] * s[1] * s[2] * s[3];
    };
    const auto dense = [&](const std::string& prefix, std::int64_t h, std::int64_t wd) {
        for (int i = 0; i < 4; ++i)
            conv(prefix + "." + std::to_string(i) + ".conv", h, wd);
    };
    const std::int64_t h0 = frames + 2, w0 = bins + 2;
    const auto& k1 = w.at("enc.conv1.conv.weight").shape();
    const std::int64_t h1 = h0 - k1[1] + 1, w1 = w0 - k1[2] + 1;
    conv("enc.conv1.conv", h1, w1);
    dense("enc.dense", h1, w1);
    const auto& k2 = w.at("enc.conv2.conv.weight").shape();
    const std::int64_t t = (h1 - k2[1]) / 4 + 1, f = (w1 - k2[2]) / 2 + 1;
    conv("enc.conv2.conv", t, f);

    const double rows = double(t) * f;
    // Products, the width-4 convolution, and the scan's three per state update.
    const double perRow = 64.0 * 1024 + 2 * 256 * 36 + 64 * 64 + 512 * 64 + 512 * 4 + 512 * 16 * 3;
    work.macs += 60 * rows * perRow;
    // 16 state decays, softplus (exp and log), the SiLU and the gate per channel.
    work.exps += 60 * rows * 512 * 20;

    for (const std::string d : {"mag", "pha"}) {
        dense(d + ".dense", t, f);
        conv(d + ".up1.conv", t, f);
        conv(d + ".up2.conv", t, 2 * f);
    }
    conv("mag.final", 4 * t, 2 * f);
    conv("pha.conv_r", 4 * t, 2 * f);
    conv("pha.conv_i", 4 * t, 2 * f);
    return work;
}

std::vector<float> randomValues(std::size_t n, float low, float high) {
    std::mt19937 engine(1);
    std::uniform_real_distribution<float> dist(low, high);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(engine);
    return v;
}

// The machine's rate for `work` units done by `run`: the best of several
// runs after a first, since other work on the machine only ever slows it.
template <class Run> double bestRate(double work, Run run) {
    run();
    double best = 0;
    for (int i = 0; i < 15; ++i) {
        const auto start = Clock::now();
        run();
        best = std::max(best, work / secondsSince(start));
    }
    return best;
}

// Multiply-adds per second of a large float32 product.
double productRate() {
    const std::int64_t n = 2048;
    // Arrays, as the network's maps are: large ones get huge pages.
    const tesmo::Array a({n, n}, randomValues(std::size_t(n * n), -1, 1));
    const tesmo::Dnnl::MatMul product(tesmo::Array({n, n}, randomValues(std::size_t(n * n), -1, 1)));
    tesmo::Array c = tesmo::Array::uninitialized({n, n});
    return bestRate(double(n) * n * n, [&] { product(a.data<float>(), n, c.data<float>()); });
}

// Exponentials per second through the kernels' vectorised exp on all threads.
double expRate() {
    auto v = randomValues(std::size_t(1) << 20, -20, 0);
    const int passes = 20;
    return bestRate(passes * double(v.size()), [&] { K::exponentials(v.data(), std::int64_t(v.size()), passes); });
}

// A spectrogram's shape for `seconds` of audio at `rate`, and random contents.
struct Spectrogram {
    std::int64_t frames, bins;
    tesmo::Array mag, pha;
};

Spectrogram spectrogram(int rate, double seconds) {
    const tesmo::STFTConfig stft(rate);
    const std::int64_t frames = std::int64_t(seconds * rate) / stft.hop + 1, bins = stft.nFFT / 2 + 1;
    const auto n = std::size_t(frames * bins);
    return {frames, bins, tesmo::Array({frames, bins}, randomValues(n, 0, 3)),
            tesmo::Array({frames, bins}, randomValues(n, -3.14f, 3.14f))};
}

K::SimdPath simdPathNamed(const std::string& name) {
    for (const K::SimdPath p : {K::SimdPath::avx512, K::SimdPath::avx2, K::SimdPath::baseline}) {
        std::string lower;
        for (const char c : K::simdPathName(p))
            if (c != '-')
                lower += char(std::tolower(static_cast<unsigned char>(c)));
        if (name == lower)
            return p;
    }
    throw std::invalid_argument("unknown SIMD target " + name + " (avx512, avx2, baseline)");
}

std::string optionName(K::SimdPath p) {
    return p == K::SimdPath::avx512 ? "avx512" : p == K::SimdPath::avx2 ? "avx2" : "baseline";
}

// oneDNN's name for the same cap.
const char* dnnlCap(K::SimdPath p) {
    return p == K::SimdPath::avx512 ? "ALL" : p == K::SimdPath::avx2 ? "AVX2" : "SSE41";
}

struct Options {
    std::string model;
    double seconds = 10;
    std::vector<K::SimdPath> targets;
    double busySeconds = 0, enhancerSeconds = 0, endToEndSeconds = 0;
    // Inside a measuring process: what it measures.
    std::string run;
    int rate = 16000;
    tesmo::ComputePrecision precision = tesmo::ComputePrecision::float16;
};

// ---------------------------------------------------------------------------
// Measuring processes.

// The network table for the current SIMD target, with the stage shares.
constexpr int timedPasses = 3;

void networkTable(const Options& o) {
    const auto start = Clock::now();
    const tesmo::WeightMap converted = tesmo::TesmoModel::convert(tesmo::Safetensors::load(o.model));
    const double loaded = secondsSince(start);
    std::printf("== kernels %s (widest here %s), oneDNN %s, %d threads; checkpoint converted in %.2f s\n",
                std::string(K::simdPathName(K::simdPath())).c_str(),
                std::string(K::simdPathName(K::supportedSimdPaths().front())).c_str(),
                tesmo::Dnnl::instructionSet().c_str(), omp_get_max_threads(), loaded);
    const double macRate = productRate();
    const double exps = expRate();
    std::printf("machine: matrix product %.0f GFLOP/s, exp %.2f G/s\n", 2 * macRate / 1e9, exps / 1e9);
    std::printf("%-6s %-8s %7s %7s %7s %8s %8s %9s %6s |", "rate", "network", "frames", "taken", "RTF", "GFLOP/s",
                "peak MB", "roofline", "ratio");
    for (const auto name : tesmo::StageTimes::names)
        std::printf(" %*s", int(std::max<std::size_t>(5, name.size())), std::string(name).c_str());
    std::printf(" %5s\n", "idle");

    for (const int rate : {16000, 48000}) {
        const Spectrogram s = spectrogram(rate, o.seconds);
        const Work work = networkWork(converted, s.frames, s.bins);
        const double roofline = work.macs / macRate + work.exps / exps;
        for (const auto precision : tesmo::allComputePrecisions) {
            const tesmo::TesmoModel model(converted, precision);
            model(s.mag, s.pha);  // the first run builds the primitives for these shapes
            resetPeakMemory();
            // The best of a few passes, as the machine's rates are: other
            // work on the machine only ever slows a pass, and comparing one
            // pass with the best of many probes would blame the engine for it.
            tesmo::StageTimes times;
            double taken = 1e30;
            for (int pass = 0; pass < timedPasses; ++pass) {
                tesmo::StageTimes passTimes;
                const auto began = Clock::now();
                model(s.mag, s.pha, {}, {}, &passTimes);
                if (const double seconds = secondsSince(began); seconds < taken) {
                    taken = seconds;
                    times = passTimes;
                }
            }
            std::printf("%-6d %-8s %7lld %6.2fs %7.3f %8.1f %8.0f %8.2fs %6.2f |", rate,
                        std::string(tesmo::rawValue(precision)).c_str(), static_cast<long long>(s.frames), taken,
                        taken / o.seconds, 2 * work.macs / taken / 1e9, peakMemory() / 1e6, roofline,
                        roofline / taken);
            double wall = 0, cpu = 0;
            for (std::size_t i = 0; i < times.wall.size(); ++i) {
                wall += times.wall[i];
                cpu += times.cpu[i];
                const auto width = int(std::max<std::size_t>(5, tesmo::StageTimes::names[i].size()));
                std::printf(" %*.1f%%", width - 1, 100 * times.wall[i] / taken);
            }
            // Threads not working: waiting at barriers, or without a core.
            const auto idle = [](double w, double c) {
                return w > 0 ? 100 * (1 - c / (w * omp_get_max_threads())) : 0;
            };
            std::printf(" %4.0f%%\n", idle(wall, cpu));
            // The same within each stage, to show which stage's loops wait.
            std::printf("%-*s |", 73, "  idle within each stage");
            for (std::size_t i = 0; i < times.wall.size(); ++i) {
                const auto width = int(std::max<std::size_t>(5, tesmo::StageTimes::names[i].size()));
                std::printf(" %*.0f%%", width - 1, idle(times.wall[i], times.cpu[i]));
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
}

// One timed forward pass, after a first one that builds the primitives.
void timedPass(const Options& o) {
    const tesmo::TesmoModel model(tesmo::TesmoModel::convert(tesmo::Safetensors::load(o.model)), o.precision);
    const Spectrogram s = spectrogram(o.rate, o.seconds);
    model(s.mag, s.pha);
    const auto start = Clock::now();
    model(s.mag, s.pha);
    std::printf("%.3f\n", secondsSince(start));
}

void enhancerTable(const Options& o) {
    std::printf("\nenhancer, float16, %.0f s of audio\n", o.enhancerSeconds);
    std::printf("%-6s %-8s %7s %8s %8s %9s %9s\n", "rate", "pieces", "count", "taken", "RTF", "peak MB", "outside");
    tesmo::SpeechEnhancer enhancer(o.model);
    for (const int rate : {16000, 48000}) {
        const auto samples = randomValues(std::size_t(o.enhancerSeconds * rate), -0.3f, 0.3f);
        for (const auto segmentation :
             {tesmo::EnhanceOptions::Segmentation::fast, tesmo::EnhanceOptions::Segmentation::chunked}) {
            tesmo::EnhanceOptions options;
            options.segmentation = segmentation;
            enhancer.enhance(std::span(samples).first(std::size_t(rate)), rate, options);  // warm up
            resetPeakMemory();
            const auto result = enhancer.enhance(samples, rate, options);
            const double peak = peakMemory();
            // The work around the network, done again on pieces of the same
            // lengths: analysis, synthesis and the finiteness sum.
            const auto [chunk, hop] = tesmo::SpeechEnhancer::chunkGeometry(rate, options);
            const tesmo::SpectralFrontend frontend{tesmo::STFTConfig(rate)};
            const auto start = Clock::now();
            for (std::int64_t k = 0; k < result.report.chunks; ++k) {
                const auto piece =
                    std::span(samples).first(std::size_t(std::min<std::int64_t>(chunk, std::int64_t(samples.size()))));
                const auto [mag, pha] = frontend.analyze(piece);
                tesmo::SpeechEnhancer::isFinite(mag, pha);
                frontend.synthesize(mag, pha, std::int64_t(piece.size()));
            }
            const double outside = secondsSince(start) / result.report.elapsed;
            std::printf("%-6d %-8s %7lld %7.2fs %8.3f %9.0f %8.1f%%\n", rate,
                        std::string(tesmo::rawValue(segmentation)).c_str(),
                        static_cast<long long>(result.report.chunks), result.report.elapsed,
                        result.report.realTimeFactor(), peak / 1e6, 100 * outside);
            std::fflush(stdout);
        }
    }
}

// A 48 kHz stereo FLAC (two different channels, so both are enhanced) through
// the batch processor at the default settings; then the work it does around
// the network, done again on the same file and pieces and timed directly:
// decoding, resampling, analysis and synthesis, writing. Timing the small part
// itself keeps the host's drift out of the share, which a difference of two
// long runs would not.
void endToEnd(const Options& o) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tesmo-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Remove {
        std::filesystem::path dir;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } remove{dir};
    const std::filesystem::path source = dir / "speech.flac";
    const std::string command = "ffmpeg -nostdin -y -loglevel error -f lavfi -i \"aevalsrc=0.2*sin(2*PI*220*t)*sin(3*t)+"
                                "0.05*(random(0)-0.5)|0.2*sin(2*PI*330*t)*sin(2*t)+0.05*(random(1)-0.5):s=48000:d=" +
                                std::to_string(o.endToEndSeconds) + "\" -c:a flac -sample_fmt s16 '" +
                                source.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not make the test file");

    tesmo::BatchProcessor processor(dir / "Models");
    const auto weights = processor.weightsURL(tesmo::ModelChoice::general);
    std::filesystem::create_directories(weights.parent_path());
    std::filesystem::create_symlink(std::filesystem::absolute(o.model), weights);
    processor.prepare(tesmo::ModelChoice::general);
    const tesmo::MediaInfo info = tesmo::MediaInfo::probe(source);
    const tesmo::BatchSettings settings;
    auto start = Clock::now();
    const auto result = processor.process(info, settings);
    const double total = secondsSince(start);

    // The work around the network, on the same file and pieces.
    tesmo::EnhanceOptions options;
    options.segmentation = settings.speed == tesmo::SpeedChoice::fast ? tesmo::EnhanceOptions::Segmentation::fast
                                                                      : tesmo::EnhanceOptions::Segmentation::chunked;
    const int outRate = tesmo::BatchProcessor::outputRate(info, settings);
    const int engineRate = tesmo::BatchProcessor::modelRate(outRate);
    const tesmo::SpectralFrontend frontend{tesmo::STFTConfig(engineRate)};
    const auto [chunk, hop] = tesmo::SpeechEnhancer::chunkGeometry(engineRate, options);
    std::array<double, 4> spent{};  // decoding, resampling, analysis and synthesis, writing
    start = Clock::now();
    const tesmo::DecodedAudio decoded = tesmo::MediaDecoder::decode(info.url, info);
    spent[0] = secondsSince(start);
    std::vector<std::vector<float>> planes;
    for (const auto& plane : decoded.planes) {
        start = Clock::now();
        const auto atModel =
            tesmo::AudioIO::resample(tesmo::AudioClip{plane, int(decoded.sampleRate)}, engineRate).samples;
        spent[1] += secondsSince(start);
        start = Clock::now();
        const auto n = std::int64_t(atModel.size());
        const std::int64_t pieces = tesmo::SpeechEnhancer::plannedChunks(n, engineRate, options);
        for (std::int64_t k = 0; k < pieces; ++k) {
            const std::int64_t first = k * hop, last = std::min(first + chunk, n);
            const auto piece = std::span(atModel).subspan(std::size_t(first), std::size_t(last - first));
            const auto [mag, pha] = frontend.analyze(piece);
            tesmo::SpeechEnhancer::isFinite(mag, pha);
            frontend.synthesize(mag, pha, std::int64_t(piece.size()));
        }
        spent[2] += secondsSince(start);
        start = Clock::now();
        planes.push_back(tesmo::AudioIO::resample(tesmo::AudioClip{atModel, engineRate}, outRate).samples);
        spent[1] += secondsSince(start);
    }
    start = Clock::now();
    tesmo::MediaEncoder::writeAudio(planes, outRate, tesmo::OutputPlan::resolve(info, settings).codec, std::nullopt,
                                    dir / "again.flac");
    spent[3] = secondsSince(start);
    double outside = 0;
    for (const double s : spent)
        outside += s;
    std::printf("\nend to end: %.0f s 48 kHz stereo FLAC, default settings: %.1f s (RTF %.3f); outside the network "
                "%.2f s, %.1f%% (decoding %.2f s, resampling %.2f s, analysis and synthesis %.2f s, writing %.2f s)\n",
                o.endToEndSeconds, total, total / o.endToEndSeconds, outside, 100 * outside / total, spent[0],
                spent[1], spent[2], spent[3]);
}

// ---------------------------------------------------------------------------
// The driving process: starts the measuring ones.

struct Child {
    pid_t pid = -1;
    int output = -1;  // read end of its stdout, when captured
};

Child start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, bool capture) {
    int pipeFds[2] = {-1, -1};
    if (capture && pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        if (capture) {
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    if (capture)
        close(pipeFds[1]);
    return {pid, capture ? pipeFds[0] : -1};
}

// Waits for the child; kills it after `limit` seconds. Returns its output
// (when captured) if it ended well.
std::optional<std::string> finish(Child child, double limit = 0) {
    const auto began = Clock::now();
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child.pid, &status, limit > 0 ? WNOHANG : 0);
        if (done == child.pid)
            break;
        if (limit > 0 && secondsSince(began) > limit) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string out;
    if (child.output >= 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(child.output, buffer, sizeof buffer)) > 0;)
            out.append(buffer, std::size_t(n));
        close(child.output);
    }
    if (status != 0)
        return std::nullopt;
    return out;
}

// A competing load: a process whose threads keep `cores` cores busy.
class BusyLoad {
public:
    explicit BusyLoad(int cores) {
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            std::vector<std::thread> threads;
            for (int i = 0; i < cores; ++i)
                threads.emplace_back([] {
                    volatile double x = 1;
                    for (;;)
                        x = x * 1.0000001 + 1e-9;
                });
            for (auto& t : threads)
                t.join();
            _exit(0);
        }
    }
    ~BusyLoad() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    pid_t pid_;
};

std::vector<std::string> childArgs(const Options& o, const std::string& run, K::SimdPath target) {
    return {"tesmo-bench", o.model, "--run", run, "--simd", optionName(target), "--seconds",
            std::to_string(o.seconds), "--enhancer", std::to_string(o.enhancerSeconds), "--end-to-end",
            std::to_string(o.endToEndSeconds)};
}

void busyTable(const Options& o, K::SimdPath target) {
    const int cores = int(std::thread::hardware_concurrency());
    std::printf("\nbusy machine: %.1f s at 16 kHz, float16, %s; a competing process keeps %d of %d cores busy\n",
                o.busySeconds, std::string(K::simdPathName(target)).c_str(), cores / 2, cores);
    std::printf("%-8s %8s %8s %8s\n", "threads", "quiet", "busy", "ratio");
    Options timed = o;
    timed.seconds = o.busySeconds;
    const std::map<std::string, std::string> cap{{"ONEDNN_MAX_CPU_ISA", dnnlCap(target)}};
    // "auto": as the application runs, with threads that follow the load;
    // then fixed counts, all cores and half of them.
    for (const int threads : {0, cores, cores / 2}) {
        auto env = cap;
        if (threads > 0)
            env["OMP_NUM_THREADS"] = std::to_string(threads);
        const std::string label = threads > 0 ? std::to_string(threads) : "auto";
        const auto quiet = finish(start(childArgs(timed, "time", target), env, true));
        if (!quiet)
            throw std::runtime_error("the quiet run failed");
        const double q = std::stod(*quiet);
        // A collapse is cut short at 20 times the quiet time.
        const double limit = 20 * q + 30;
        std::optional<std::string> busy;
        {
            const BusyLoad load(cores / 2);
            busy = finish(start(childArgs(timed, "time", target), env, true), limit);
        }
        if (busy)
            std::printf("%-8s %7.2fs %7.2fs %8.2f\n", label.c_str(), q, std::stod(*busy), std::stod(*busy) / q);
        else
            std::printf("%-8s %7.2fs   >%.0fs  (stopped)\n", label.c_str(), q, limit);
        std::fflush(stdout);
    }
}

Options parse(int argc, char** argv) {
    if (argc < 2)
        throw std::invalid_argument("usage: tesmo-bench MODEL.safetensors [--seconds S] [--simd avx512,avx2,baseline] "
                                    "[--busy S] [--enhancer S] [--end-to-end S]");
    Options o;
    o.model = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string key = argv[i];
        if (i + 1 >= argc)
            throw std::invalid_argument(key + " needs a value");
        const std::string value = argv[++i];
        if (key == "--seconds")
            o.seconds = std::stod(value);
        else if (key == "--busy")
            o.busySeconds = std::stod(value);
        else if (key == "--enhancer")
            o.enhancerSeconds = std::stod(value);
        else if (key == "--end-to-end")
            o.endToEndSeconds = std::stod(value);
        else if (key == "--run")
            o.run = value;
        else if (key == "--rate")
            o.rate = std::stoi(value);
        else if (key == "--precision") {
            const auto precision = tesmo::computePrecisionFromRaw(value);
            if (!precision)
                throw std::invalid_argument("unknown precision " + value);
            o.precision = *precision;
        }
        else if (key == "--simd") {
            std::stringstream names(value);
            for (std::string name; std::getline(names, name, ',');)
                o.targets.push_back(simdPathNamed(name));
        } else
            throw std::invalid_argument("unknown option " + key);
    }
    if (o.targets.empty())
        for (const K::SimdPath p : K::supportedSimdPaths())
            if (p != K::SimdPath::baseline)
                o.targets.push_back(p);
    if (o.targets.empty())
        o.targets.push_back(K::SimdPath::baseline);
    return o;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        if (!o.run.empty()) {
            K::setSimdPath(o.targets.front());
            if (o.run == "table")
                networkTable(o);
            else if (o.run == "time")
                timedPass(o);
            else if (o.run == "enhancer")
                enhancerTable(o);
            else if (o.run == "end-to-end")
                endToEnd(o);
            else
                throw std::invalid_argument("unknown run " + o.run);
            return 0;
        }
        for (const K::SimdPath target : o.targets)
            if (!finish(start(childArgs(o, "table", target), {{"ONEDNN_MAX_CPU_ISA", dnnlCap(target)}}, false)))
                throw std::runtime_error("the measurement failed");
        if (o.busySeconds > 0)
            busyTable(o, o.targets.front());
        if (o.enhancerSeconds > 0 && !finish(start(childArgs(o, "enhancer", o.targets.front()), {}, false)))
            throw std::runtime_error("the enhancer measurement failed");
        if (o.endToEndSeconds > 0 && !finish(start(childArgs(o, "end-to-end", o.targets.front()), {}, false)))
            throw std::runtime_error("the end-to-end measurement failed");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
