#pragma once

#include <array>
#include <cstddef>
#include <ctime>
#include <string_view>

namespace tesmo {

// Where a forward pass spends its time, for the benchmark: wall-clock seconds
// and the CPU seconds of all threads together, per stage. A pass given none
// takes no clock readings.
struct StageTimes {
    enum Stage { encoder, projections, convSiLU, scan, layerNorm, gather, decoders, count };
    static constexpr std::array<std::string_view, count> names{"encoder", "projections", "conv-SiLU", "scan",
                                                               "layer norm", "gather",      "decoders"};
    std::array<double, count> wall{}, cpu{};

    // Adds a parallel loop whose threads each worked several stages, sharing
    // its wall and CPU seconds out as the threads' own seconds in each stage.
    void share(double loopWall, double loopCpu, const std::array<double, count>& threadSeconds) {
        double total = 0;
        for (const double s : threadSeconds)
            total += s;
        if (total <= 0)
            return;
        for (std::size_t i = 0; i < count; ++i) {
            wall[i] += loopWall * threadSeconds[i] / total;
            cpu[i] += loopCpu * threadSeconds[i] / total;
        }
    }
};

// Adds the time from construction (or the last `next`) to its stage, until
// destroyed.
class StageClock {
public:
    StageClock(StageTimes* times, StageTimes::Stage stage) : times_(times), stage_(stage) {
        if (times_)
            read(wall_, cpu_);
    }
    ~StageClock() { next(stage_); }
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

    // Ends the current stage and starts `stage`.
    void next(StageTimes::Stage stage) {
        if (!times_)
            return;
        double wall = 0, cpu = 0;
        read(wall, cpu);
        times_->wall[stage_] += wall - wall_;
        times_->cpu[stage_] += cpu - cpu_;
        wall_ = wall;
        cpu_ = cpu;
        stage_ = stage;
    }

private:
    StageTimes* times_;
    StageTimes::Stage stage_;
    double wall_ = 0, cpu_ = 0;

    static void read(double& wall, double& cpu) {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        wall = double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        cpu = double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    }
};

} // namespace tesmo
