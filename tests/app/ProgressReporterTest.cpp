/*
 * Tests a reporter that thins out progress reports and hands the remaining ones to a callback
 * through the event loop. A table of cases feeds it timed reports under a clock the test controls;
 * the other tests cover closing, a progress callback that outlives its reporter, and reports from
 * a second thread. Nothing is applied before events are processed, so the tests create the
 * application first and call processEvents before they look at the result.
 */
#include "QtTestApp.hpp"
#include "ProgressReporter.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace {

using pravik::ProgressReporter;
using tesmo::Stage;
using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

using pravik::test::app;

struct Update {
    Stage stage;
    double fraction;
    // Fractions are compared exactly, which works because the reporter passes them on without
    // arithmetic.
    bool operator==(const Update&) const = default;
};

struct Report {
    std::chrono::microseconds at;  // clock reading when reported
    Stage stage;
    double fraction;
};

struct Case {
    const char* name;
    std::vector<Report> reports;
    std::vector<Update> applied;
};

class ProgressReporterTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { app(); }
};

TEST_P(ProgressReporterTest, ForwardsOnlyWhatTheRulesAllow) {
    const Case& c = GetParam();
    QObject context;
    TimePoint now{};
    std::vector<Update> applied;
    // The clock is read through a reference to now, so moving now in the loop below moves the
    // reporter's time without any sleeping.
    ProgressReporter reporter(
        &context, [&](Stage s, double f) { applied.push_back({s, f}); }, [&] { return now; });
    for (const Report& r : c.reports) {
        now = TimePoint{} + r.at;
        reporter.report(r.stage, r.fraction);
    }
    // Delivery is queued even when the report comes from the context's own thread.
    EXPECT_TRUE(applied.empty()) << "applied before the event loop ran";
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, c.applied);
}

// Microseconds let a case sit exactly on the interval or a single step past it.
constexpr auto kInterval = std::chrono::duration_cast<std::chrono::microseconds>(ProgressReporter::interval);

// An update passes if it is the first, changes the stage, reaches 1.0 or comes more than one
// interval after the last forwarded one. In oneClockForAllStages the stage change at 30ms restarts
// the interval, so the report at kInterval + 1us is too early and is dropped, while the one at
// 30ms + kInterval + 1us is just late enough.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProgressReporterTest,
    ::testing::Values(
        Case{"first", {{0us, Stage::reading, 0.1}}, {{Stage::reading, 0.1}}},
        Case{"dropped",
             {{0us, Stage::reading, 0.1}, {1ms, Stage::reading, 0.2}, {2ms, Stage::reading, 0.3}},
             {{Stage::reading, 0.1}}},
        Case{"stageChange",
             {{0us, Stage::reading, 0.5}, {1ms, Stage::enhancing, 0.0}, {2ms, Stage::enhancing, 0.1}},
             {{Stage::reading, 0.5}, {Stage::enhancing, 0.0}}},
        Case{"complete",
             {{0us, Stage::saving, 0.5}, {1ms, Stage::saving, 1.0}, {2ms, Stage::saving, 1.5}},
             {{Stage::saving, 0.5}, {Stage::saving, 1.0}, {Stage::saving, 1.5}}},
        Case{"exactlyIntervalDropped",
             {{0us, Stage::enhancing, 0.1}, {kInterval, Stage::enhancing, 0.2}},
             {{Stage::enhancing, 0.1}}},
        Case{"afterIntervalForwarded",
             {{0us, Stage::enhancing, 0.1}, {kInterval + 1us, Stage::enhancing, 0.2}},
             {{Stage::enhancing, 0.1}, {Stage::enhancing, 0.2}}},
        // The interval runs from the last forwarded update, not the last report.
        Case{"intervalFromLastForwarded",
             {{0us, Stage::enhancing, 0.1},
              {20ms, Stage::enhancing, 0.2},
              {kInterval + 1us, Stage::enhancing, 0.3},
              {kInterval + 20ms, Stage::enhancing, 0.4}},
             {{Stage::enhancing, 0.1}, {Stage::enhancing, 0.3}}},
        // One clock for all stages: a stage change restarts the interval.
        Case{"oneClockForAllStages",
             {{0us, Stage::reading, 0.9},
              {30ms, Stage::enhancing, 0.0},
              {kInterval + 1us, Stage::enhancing, 0.1},
              {30ms + kInterval + 1us, Stage::enhancing, 0.2}},
             {{Stage::reading, 0.9}, {Stage::enhancing, 0.0}, {Stage::enhancing, 0.2}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both reports pass the rules and are already queued when the reporter closes, so closing has to
// stop deliveries that are under way as well.
TEST(ProgressReporterClose, ClosedBeforeDeliveryAppliesNothing) {
    app();
    QObject context;
    int applied = 0;
    ProgressReporter reporter(&context, [&](Stage, double) { ++applied; });
    reporter.report(Stage::reading, 0.1);
    reporter.report(Stage::saving, 1.0);
    reporter.close();
    EXPECT_TRUE(reporter.isClosed());
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, 0);
}

TEST(ProgressReporterClose, ClosedDropsLaterReports) {
    app();
    QObject context;
    int applied = 0;
    ProgressReporter reporter(&context, [&](Stage, double) { ++applied; });
    reporter.close();
    reporter.report(Stage::reading, 0.1);
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, 0);
}

TEST(ProgressReporterClose, CallbackOutlivingReporterIsHarmless) {
    app();
    QObject context;
    int applied = 0;
    // Declared outside the inner block so that it survives the reporter. The report queued before
    // the destruction and the call made after it must both come to nothing.
    tesmo::BatchProcessor::Progress progress;
    {
        ProgressReporter reporter(&context, [&](Stage, double) { ++applied; });
        progress = reporter.progress();
        progress(Stage::reading, 0.1);
    }
    progress(Stage::saving, 1.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, 0);
}

TEST(ProgressReporterThreads, DeliveryFromAnotherThreadArrivesOnMainThread) {
    app();
    QObject context;
    std::vector<Update> applied;
    std::vector<QThread*> threads;
    ProgressReporter reporter(&context, [&](Stage s, double f) {
        applied.push_back({s, f});
        threads.push_back(QThread::currentThread());
    });
    const auto progress = reporter.progress();
    std::thread worker([&] {
        progress(Stage::reading, 0.25);
        // Sent right after the first report, yet it passes because the stage changes and the
        // fraction is complete.
        progress(Stage::saving, 1.0);
    });
    // After the join both reports are queued, and since the main thread has handled no events
    // meanwhile, one processEvents call delivers them in order.
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, (std::vector<Update>{{Stage::reading, 0.25}, {Stage::saving, 1.0}}));
    // The threads are recorded together with the updates, so the check above also ensures that
    // this loop is not empty.
    for (QThread* t : threads) EXPECT_EQ(t, QCoreApplication::instance()->thread());
}

}  // namespace
