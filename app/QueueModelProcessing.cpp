/*
 * Takes ready items through the processor one at a time and turns each outcome into the item's
 * state. start opens a run, processNext picks an item and process hands it to the thread pool; its
 * continuation calls processNext again, until nothing is ready or a stop was requested. The time
 * measured for a finished file goes into the stored speed that later estimates use.
 */
#include "QueueModel.hpp"

#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "Continuation.hpp"
#include "FolderAccess.hpp"
#include "PathText.hpp"
#include "ProgressReporter.hpp"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>

// The working half of the queue: the processing loop, one item's run through
// the pipeline, failure texts and the learned speed.

namespace pravik {

namespace {

// Worker exceptions reach the main thread wrapped by QtConcurrent.
std::exception_ptr unwrap(std::exception_ptr error) {
    // The error must not be null, as rethrow_exception requires. One that is not wrapped comes
    // back unchanged, so unwrapping twice does no harm.
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException& wrapped) {
        return wrapped.exception() ? wrapped.exception() : error;
    } catch (...) {
        return error;
    }
}

QString speedKey(tesmo::SpeedChoice speed) {
    const auto raw = tesmo::rawValue(speed);
    return QString::fromLatin1(QueueModel::secondsPerSampleKeyPrefix) +
           QString::fromLatin1(raw.data(), qsizetype(raw.size()));
}

}  // namespace

double QueueModel::defaultSecondsPerSample(tesmo::SpeedChoice speed) {
    // Ten million samples come to 90 s at the fast speed and 155 s at the others.
    return speed == tesmo::SpeedChoice::fast ? 9e-6 : 1.55e-5;
}

double QueueModel::secondsPerSample(tesmo::SpeedChoice speed) const {
    bool ok = false;
    const double stored = services_.value(speedKey(speed)).toDouble(&ok);
    // A value that is missing, not a number, zero or negative falls back to the default.
    return ok && stored > 0 ? stored : defaultSecondsPerSample(speed);
}

void QueueModel::calibrate(tesmo::SpeedChoice speed, double samples, double seconds) {
    // Written as a negation so that NaN is turned away along with small counts, which also rules
    // out a division by zero below.
    if (!(samples > 240'000))
        return;
    // With 9e-6 known and 1,000,000 samples done in 12 s, the measured 1.2e-5 gives 3.6e-6 +
    // 6.3e-6 = 9.9e-6. One unusual file thus shifts the estimate only partly.
    const double learned = 0.3 * (seconds / samples) + 0.7 * secondsPerSample(speed);
    services_.setValue(speedKey(speed), learned);
    emit summaryChanged();
}

QString QueueModel::message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(unwrap(error));
    } catch (const tesmo::BatchError& batch) {
        const QString detail = QString::fromStdString(batch.payload());
        using Kind = tesmo::BatchError::Kind;
        // A kind that matches no case drops through to the exception's own text.
        switch (batch.kind()) {
        case Kind::unsupported: return tr("Unsupported file type: %1").arg(detail);
        case Kind::noAudio: return tr("%1 has no audio track").arg(detail);
        case Kind::tooShort: return tr("%1 is too short (under 0.1 s)").arg(detail);
        case Kind::decode: return tr("Couldn’t read the file: %1").arg(detail);
        case Kind::encode: return tr("Couldn’t save the result: %1").arg(detail);
        case Kind::missingModel: return tr("Model not found: %1").arg(detail);
        }
        return QString::fromUtf8(batch.what());
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return tr("Unknown error");
    }
}

void QueueModel::setRunning(bool running) {
    if (isRunning_ == running)
        return;
    isRunning_ = running;
    emit isRunningChanged();
    emit summaryChanged();
}

void QueueModel::start() {
    if (isRunning_)
        return;
    // A stop request cannot be withdrawn, so each run gets a new source. It must exist before
    // processNext, which takes an empty run_ as the end.
    run_.emplace();
    setRunning(true);
    processNext();
}

void QueueModel::stop() {
    // Only asks. The run closes later, when the current item's continuation reaches processNext.
    if (run_)
        run_->request_stop();
}

void QueueModel::processNext() {
    // Searches from the front each time, so items added, retried or removed during the run are
    // taken into account.
    const auto next = std::find_if(items_.begin(), items_.end(), [](const ItemPtr& i) { return i->isReady(); });
    if (!run_ || run_->stop_requested() || next == items_.end()) {
        // Cleared before the signals, so that a handler calling start does not lose its new run.
        run_.reset();
        setRunning(false);
        if (!services_.isActive())
            services_.requestAttention();
        emit runFinished();
        return;
    }
    process(*next);
}

// Takes the item through the pipeline and on to the next one; the main
// thread stays free while the processor works.
void QueueModel::process(const ItemPtr& item) {
    // Items without probed facts never become ready; failing one keeps the
    // loop from taking it again.
    if (!item->info()) {
        item->setState(QueueItem::Failed{});
        // Queued instead of called directly, so a series of failing items does not nest ever
        // deeper.
        QMetaObject::invokeMethod(this, &QueueModel::processNext, Qt::QueuedConnection);
        return;
    }
    // Settings changed during the run apply from the next item on, and calibrate gets the speed
    // really used.
    const tesmo::BatchSettings copy = settings_;
    const auto* destination = copy.destination.folder();
    const std::filesystem::path folder =
        destination && !destination->path.empty() ? std::filesystem::path(destination->path) : item->url().parent_path();
    if (folderAccess_ && !folderAccess_->ensureWritable(folder)) {
        // A path with a trailing slash has no file name: for "/a/Music/" the parent is "/a/Music",
        // which gives "Music".
        const auto name = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
        item->setState(QueueItem::Failed{tr("No permission to save in “%1”.").arg(toQString(name))});
        QMetaObject::invokeMethod(this, &QueueModel::processNext, Qt::QueuedConnection);
        return;
    }
    item->setState(QueueItem::Processing{tesmo::Stage::loadingModel, 0});
    QPointer<QueueItem> weak(item.get());
    auto reporter = std::make_shared<ProgressReporter>(this, [weak](tesmo::Stage stage, double fraction) {
        if (weak)
            weak->setState(QueueItem::Processing{stage, fraction});
    });
    reporter_ = reporter;
    const std::stop_token stop = run_->get_token();
    auto run = QtConcurrent::run([processor = processor_, info = *item->info(), copy, progress = reporter->progress(), stop] {
        return processor->process(info, copy, progress, stop);
    });
    // Kept for the destructor, which waits on it.
    working_ = QFuture<void>(run);
    whenFinished(run, this, [this, item, reporter, copy, stop](QFuture<tesmo::ProcessResult> finished) {
        // A progress report arriving after the final state would set the item back to processing,
        // so the reporter is closed first.
        reporter->close();
        reporter_.reset();
        try {
            std::optional<tesmo::ProcessResult> outcome;
            // Unwrapped here so that the outer handlers can tell a cancellation from other errors
            // by type.
            try {
                outcome = finished.result();
            } catch (...) {
                std::rethrow_exception(unwrap(std::current_exception()));
            }
            const tesmo::ProcessResult& result = *outcome;
            // The results are stored before the state becomes done, so whoever reacts to that
            // state finds them complete.
            item->setOutput(result.output);
            item->setOutputLabel(QString::fromStdString(result.plan.label()));
            item->setEnhancedPeaks(result.peaks);
            item->setElapsed(result.elapsed);
            item->setState(QueueItem::Done{});
            calibrate(copy.speed, result.enhancedSamples, result.elapsed);
            services_.announce(toQString(item->url().filename()) + QStringLiteral(": ") + tr("Done"));
        } catch (const tesmo::CancellationError&) {
            item->setState(QueueItem::Ready{});
        } catch (...) {
            // Once a stop was requested, whatever error follows counts as part of stopping and the
            // item can run again.
            if (stop.stop_requested())
                item->setState(QueueItem::Ready{});
            else
                item->setState(QueueItem::Failed{message(std::current_exception())});
        }
        processNext();
    });
}

}  // namespace pravik
