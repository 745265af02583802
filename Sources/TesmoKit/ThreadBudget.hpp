#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace tesmo {

// How many threads the next stretch of a forward pass takes: the cores the
// rest of the machine left idle since the last look, so that a pass beside
// other work never has more threads than free cores. Threads then wait for
// each other at the ends of parallel loops by spinning briefly, which costs a
// lot when a thread shares its core with other work and little otherwise.
//
// A thread count the user set (OMP_NUM_THREADS) is kept as it is.
class ThreadBudget {
public:
    ThreadBudget();

    // Threads for the work about to start; looks at the machine at most every
    // `minimumWindow`, keeping the last answer in between.
    int next();

    // The threads to take when `othersBusy` cores' worth of time went to other
    // work out of `cores`, at most `most` and at least one. Fewer threads are
    // taken at once (a thread more than the free cores waits for the others
    // at every loop); more only once the free cores reach three quarters of
    // a core beyond the `current` count, since each new count costs a set of
    // convolution primitives and a load near a rounding boundary would
    // otherwise switch back and forth.
    static int threadsLeft(int most, int cores, double othersBusy, int current);

    static constexpr std::chrono::milliseconds minimumWindow{30};
    // Older than this, the last look says little about the machine now: a
    // short one is taken first.
    static constexpr std::chrono::seconds staleAfter{2};

private:
    struct Reading {
        std::chrono::steady_clock::time_point when;
        double busyTicks = 0, allTicks = 0;  // every core's, from /proc/stat
        double ownSeconds = 0;               // this process's CPU time
    };
    static std::optional<Reading> read();

    std::mutex mutex_;
    bool fixed_;  // the user chose the count
    int most_, cores_, threads_;
    std::optional<Reading> last_;
};

// Sets the OpenMP thread count of the calling thread's parallel loops (and of
// the oneDNN primitives made from it) until destroyed.
class ThreadCount {
public:
    explicit ThreadCount(int threads);
    ~ThreadCount();
    void set(int threads);
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int previous_;
};

} // namespace tesmo
