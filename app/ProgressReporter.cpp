#include "ProgressReporter.hpp"

#include <QMetaObject>

#include <utility>

namespace pravik {

ProgressReporter::ProgressReporter(QObject* context, Apply apply, Clock clock) : state_(std::make_shared<State>()) {
    state_->apply = std::move(apply);
    state_->clock = clock ? std::move(clock) : Clock{[] { return std::chrono::steady_clock::now(); }};
    state_->context = context;
}

// Deliveries still queued must not reach an owner that is gone.
ProgressReporter::~ProgressReporter() { close(); }

void ProgressReporter::State::report(const std::shared_ptr<State>& self, tesmo::Stage stage, double fraction) {
    // Posted while the lock is held: once close() has returned, nothing more
    // reaches the context, which may then go (posting never waits for it).
    std::lock_guard guard(lock);
    if (closed || !context) return;
    const auto now = clock();
    const bool forward = !lastStage || *lastStage != stage || fraction >= 1.0 ||
                         (last && now - *last > interval);
    if (!forward) return;
    last = now;
    lastStage = stage;
    // Each forwarded update is its own queued call; `closed` is read again
    // on the main thread because the reporter may be closed meanwhile.
    QMetaObject::invokeMethod(
        context,
        [self, stage, fraction] {
            {
                std::lock_guard guard(self->lock);
                if (self->closed) return;
            }
            if (self->apply) self->apply(stage, fraction);
        },
        Qt::QueuedConnection);
}

void ProgressReporter::report(tesmo::Stage stage, double fraction) { state_->report(state_, stage, fraction); }

tesmo::BatchProcessor::Progress ProgressReporter::progress() const {
    return [state = state_](tesmo::Stage stage, double fraction) { state->report(state, stage, fraction); };
}

void ProgressReporter::close() {
    std::lock_guard guard(state_->lock);
    state_->closed = true;
}

bool ProgressReporter::isClosed() const {
    std::lock_guard guard(state_->lock);
    return state_->closed;
}

}  // namespace pravik
