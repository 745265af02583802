#pragma once

#include "BatchProcessor.hpp"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pravik {

// Carries pipeline progress from any thread to the main thread at a limited
// rate. Closing it stops both new updates and those already on their way, so
// a late update never overwrites an item's final state.
class ProgressReporter {
public:
    using Apply = std::function<void(tesmo::Stage stage, double fraction)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Updates are applied on `context`'s thread (the main thread); the
    // context must outlive the reporter, or close it before it goes.
    // `clock` is replaceable so tests need not sleep.
    ProgressReporter(QObject* context, Apply apply, Clock clock = {});
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;
    ~ProgressReporter();

    // Any thread; never blocks on the main thread and never touches Qt
    // objects other than posting an event.
    void report(tesmo::Stage stage, double fraction);
    // A callback for BatchProcessor::process; it may outlive the reporter.
    tesmo::BatchProcessor::Progress progress() const;
    void close();
    bool isClosed() const;

    static constexpr std::chrono::duration<double> interval{1.0 / 30.0};

private:
    struct State {
        std::mutex lock;
        std::optional<std::chrono::steady_clock::time_point> last;
        std::optional<tesmo::Stage> lastStage;
        bool closed = false;
        Apply apply;
        Clock clock;
        QObject* context = nullptr;  // used only while open, under the lock
        void report(const std::shared_ptr<State>& self, tesmo::Stage stage, double fraction);
    };
    // Shared with deliveries in flight, which may outlive the reporter.
    std::shared_ptr<State> state_;
};

}  // namespace pravik
