#include "ThreadBudget.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <omp.h>

namespace {

using tesmo::ThreadBudget;
using tesmo::ThreadCount;

TEST(ThreadBudget, TakesTheCoresOtherWorkLeftFree) {
    struct Case {
        int most, cores;
        double othersBusy;
        int current, threads;
    };
    const Case cases[] = {
        {8, 8, 0.0, 8, 8},   {8, 8, 0.4, 8, 8},  // background noise keeps every core
        {8, 8, 4.0, 8, 4},   {8, 8, 3.6, 8, 4},  {8, 8, 4.4, 4, 4},
        {8, 8, 7.9, 8, 1},   {8, 8, 12.0, 8, 1},  // never fewer than one
        {4, 8, 0.0, 4, 4},   {4, 8, 5.0, 4, 3},   // nor more than the pool allows
        {8, 8, -0.7, 8, 8},  // tick rounding can make others' share negative
        {0, 8, 0.0, 1, 1},
        // Fewer at once; more only with three quarters of a core to spare.
        {8, 8, 0.6, 8, 7},   {8, 8, 0.4, 7, 7},  {8, 8, 0.3, 7, 7},  {8, 8, 0.2, 7, 8},
        {8, 8, 2.0, 7, 6},   {8, 8, 4.4, 5, 4},  {8, 8, 0.0, 9, 8},  // nor a count above the pool's
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThreadBudget::threadsLeft(c.most, c.cores, c.othersBusy, c.current), c.threads)
            << c.most << " " << c.cores << " " << c.othersBusy << " " << c.current;
}

TEST(ThreadBudget, KeepsTheCountTheUserSet) {
    const char* set = std::getenv("OMP_NUM_THREADS");
    const std::string saved = set ? set : "";
    setenv("OMP_NUM_THREADS", "2", 1);
    ThreadBudget budget;
    EXPECT_EQ(budget.next(), omp_get_max_threads());
    EXPECT_EQ(budget.next(), omp_get_max_threads());
    if (set)
        setenv("OMP_NUM_THREADS", saved.c_str(), 1);
    else
        unsetenv("OMP_NUM_THREADS");
}

TEST(ThreadBudget, FollowsTheMachineWithinThePool) {
    const char* set = std::getenv("OMP_NUM_THREADS");
    const std::string saved = set ? set : "";
    unsetenv("OMP_NUM_THREADS");
    ThreadBudget budget;
    const int first = budget.next();  // looks at the machine for a moment first
    EXPECT_GE(first, 1);
    EXPECT_LE(first, omp_get_max_threads());
    EXPECT_EQ(budget.next(), first);  // too soon to look again
    if (set)
        setenv("OMP_NUM_THREADS", saved.c_str(), 1);
}

TEST(ThreadCount, SetsThePoolForItsScopeOnly) {
    const int before = omp_get_max_threads();
    {
        ThreadCount count(1);
        EXPECT_EQ(omp_get_max_threads(), 1);
        int inside = 0;
#pragma omp parallel
#pragma omp single
        inside = omp_get_num_threads();
        EXPECT_EQ(inside, 1);
        count.set(3);
        EXPECT_EQ(omp_get_max_threads(), 3);
    }
    EXPECT_EQ(omp_get_max_threads(), before);
}

} // namespace
