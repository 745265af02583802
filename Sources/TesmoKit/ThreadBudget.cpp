/*
 * Picks a thread count from how busy other processes kept the cores between two readings of
 * /proc/stat and of this process's CPU clock, and applies counts to OpenMP for the length of a
 * scope. next() subtracts the process's own use from the machine's, lets threadsLeft() turn the
 * rest into a count, and keeps the newer reading as the start of the next window. A mutex guards
 * the state that callers share.
 */
#include "ThreadBudget.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include <omp.h>
#include <unistd.h>

namespace tesmo {

ThreadBudget::ThreadBudget()
    : fixed_(std::getenv("OMP_NUM_THREADS") != nullptr),
      most_(std::max(1, omp_get_max_threads())),
      cores_(std::max<int>(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)))),
      threads_(most_) {}

int ThreadBudget::threadsLeft(int most, int cores, double othersBusy, int current) {
    most = std::max(1, most);
    const double free = cores - std::max(0.0, othersBusy);
    const int target = std::clamp(static_cast<int>(std::lround(free)), 1, most);
    // With 8 cores and 2.4 of them busy elsewhere, 5.6 are free and round to 6; a current count of
    // 5 stays, as 5.6 is below 5.75, while 4 goes to 6.
    if (target > current && current >= 1 && free < current + 0.75)
        return current;
    return target;
}

std::optional<ThreadBudget::Reading> ThreadBudget::read() {
    Reading r;
    r.when = std::chrono::steady_clock::now();
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    r.ownSeconds = double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
    // First line: "cpu  user nice system idle iowait irq softirq steal ...".
    // Time the host took (steal) is as lost to the pass as other work.
    std::ifstream stat("/proc/stat");
    std::string label;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (!(stat >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq) || label != "cpu")
        return std::nullopt;
    stat >> steal;  // missing on old kernels
    r.busyTicks = user + nice + system + irq + softirq + steal;
    r.allTicks = r.busyTicks + idle + iowait;
    return r;
}

int ThreadBudget::next() {
    const std::lock_guard lock(mutex_);
    if (fixed_)
        return most_;
    if (!last_ || std::chrono::steady_clock::now() - last_->when > staleAfter) {
        last_ = read();
        if (!last_)
            return threads_;
        // Usage is a difference between two readings, so a window has to pass first; the lock is
        // held meanwhile, and concurrent callers wait.
        std::this_thread::sleep_for(minimumWindow);
    } else if (std::chrono::steady_clock::now() - last_->when < minimumWindow) {
        return threads_;
    }
    const std::optional<Reading> now = read();
    if (!now)
        return threads_;
    const double all = now->allTicks - last_->allTicks;
    const double wall = std::chrono::duration<double>(now->when - last_->when).count();
    if (all > 0 && wall > 0) {
        // If half the ticks of 8 cores were busy, that is 4 cores; 3 own CPU seconds per wall
        // second leave 1 for others.
        const double busyCores = cores_ * (now->busyTicks - last_->busyTicks) / all;
        threads_ = threadsLeft(most_, cores_, busyCores - (now->ownSeconds - last_->ownSeconds) / wall, threads_);
    }
    last_ = now;
    return threads_;
}

ThreadCount::ThreadCount(int threads) : previous_(omp_get_max_threads()) { set(threads); }

ThreadCount::~ThreadCount() { omp_set_num_threads(previous_); }

void ThreadCount::set(int threads) { omp_set_num_threads(std::max(1, threads)); }

} // namespace tesmo
