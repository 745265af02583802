// Runs the whole pipeline on one file with the default settings and prints
// how long each stage took, to see what share of a run is spent outside the
// enhancement itself.
//   tesmo-process MODELS_FOLDER FILE
#include "BatchProcessor.hpp"
#include "MediaInfo.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODELS_FOLDER FILE\n", argv[0]);
        return 2;
    }
    try {
        using Clock = std::chrono::steady_clock;
        tesmo::BatchProcessor processor(argv[1]);
        processor.prepare(tesmo::ModelChoice::general);
        // The result goes into the source's folder, which a bare file name leaves empty.
        const tesmo::MediaInfo info = tesmo::MediaInfo::probe(std::filesystem::absolute(argv[2]));

        std::array<double, 4> stageSeconds{};
        auto last = Clock::now();
        int stage = 0;
        const auto start = last;
        const auto result = processor.process(info, tesmo::BatchSettings{}, [&](tesmo::Stage s, double) {
            const auto now = Clock::now();
            stageSeconds[static_cast<std::size_t>(stage)] += std::chrono::duration<double>(now - last).count();
            last = now;
            stage = static_cast<int>(s);
        });
        const auto end = Clock::now();
        stageSeconds[static_cast<std::size_t>(stage)] += std::chrono::duration<double>(end - last).count();
        const double total = std::chrono::duration<double>(end - start).count();

        const char* names[] = {"loading model", "reading", "enhancing", "saving"};
        std::printf("%s: %.1f s of audio, %d channels at %.0f Hz -> %s\n", argv[2], info.duration, info.channels,
                    info.sampleRate, result.output.filename().c_str());
        for (std::size_t i = 0; i < 4; ++i)
            std::printf("  %-14s %7.2f s  %5.1f%%\n", names[i], stageSeconds[i], 100 * stageSeconds[i] / total);
        std::printf("  %-14s %7.2f s  (model-rate samples enhanced: %lld)\n", "total", total,
                    static_cast<long long>(result.enhancedSamples));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
