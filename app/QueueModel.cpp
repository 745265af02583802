#include "QueueModel.hpp"

#include "BatchError.hpp"
#include "Cancellation.hpp"
#include "FolderAccess.hpp"
#include "MP3Encoder.hpp"
#include "MediaInfo.hpp"
#include "ProgressReporter.hpp"

#include <QCollator>
#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <set>
#include <system_error>

namespace pravik {

namespace {

QString toQString(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The same file however its path is spelled (".", ".." components).
std::filesystem::path standardized(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

bool isHidden(const std::filesystem::path& path) {
    const auto name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

void collectFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& candidates) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                     error);
    if (error)
        return;
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return;
        if (isHidden(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        if (tesmo::MediaInfo::isCandidate(it->path()))
            candidates.push_back(it->path());
    }
}

// Worker exceptions reach the main thread wrapped by QtConcurrent.
std::exception_ptr unwrap(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException& wrapped) {
        return wrapped.exception() ? wrapped.exception() : error;
    } catch (...) {
        return error;
    }
}

// Finder order: digit runs compare as numbers, the rest case-insensitively.
int naturalCompare(const QString& a, const QString& b, const QCollator& collator) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i].isDigit(), digitB = b[j].isDigit();
        qsizetype endA = i, endB = j;
        while (endA < a.size() && a[endA].isDigit() == digitA)
            ++endA;
        while (endB < b.size() && b[endB].isDigit() == digitB)
            ++endB;
        const QStringView chunkA = QStringView(a).sliced(i, endA - i), chunkB = QStringView(b).sliced(j, endB - j);
        int order = 0;
        if (digitA && digitB) {
            auto trim = [](QStringView v) {
                while (v.size() > 1 && v.front() == u'0')
                    v = v.sliced(1);
                return v;
            };
            const auto ta = trim(chunkA), tb = trim(chunkB);
            order = ta.size() != tb.size() ? (ta.size() < tb.size() ? -1 : 1) : ta.compare(tb);
        } else {
            order = collator.compare(chunkA, chunkB);
        }
        if (order != 0)
            return order;
        i = endA;
        j = endB;
    }
    return (i < a.size()) - (j < b.size());
}

}  // namespace

QueueModel::QueueModel(DesktopServices& services, std::filesystem::path modelsDirectory, FolderAccess* folderAccess,
                       QObject* parent)
    : QObject(parent),
      services_(services),
      folderAccess_(folderAccess),
      processor_(std::make_shared<tesmo::BatchProcessor>(std::move(modelsDirectory))),
      settings_(loadSettings(services)) {
    if (!processor_->isAvailable(settings_.model)) {
        auto fallback = settings_;
        fallback.model = tesmo::ModelChoice::general;
        setSettings(fallback);
    }
    if (settings_.format == tesmo::OutputFormat::mp3 && !tesmo::MP3Encoder::isAvailable()) {
        auto fallback = settings_;
        fallback.format = tesmo::OutputFormat::automatic;
        setSettings(fallback);
    }
    if (folderAccess_)
        folderAccess_->restore();
    // Warm the model up so the first file starts quickly; errors come back
    // when a file is processed.
    if (processor_->isAvailable(settings_.model)) {
        (void)QtConcurrent::run([processor = processor_, model = settings_.model] {
            try {
                processor->prepare(model);
            } catch (...) {
            }
        });
    }
}

QueueModel::~QueueModel() {
    if (run_)
        run_->request_stop();
}

tesmo::BatchSettings QueueModel::loadSettings(const DesktopServices& services) {
    const QByteArray data = services.value(QString::fromLatin1(settingsKey)).toByteArray();
    if (data.isEmpty())
        return {};
    try {
        return tesmo::decodeBatchSettings(std::string_view(data.constData(), size_t(data.size())));
    } catch (...) {
        return {};
    }
}

void QueueModel::save(const tesmo::BatchSettings& settings) {
    try {
        const std::string json = tesmo::encode(settings);
        services_.setValue(QString::fromLatin1(settingsKey), QByteArray::fromStdString(json));
    } catch (...) {
        // Kept in memory only.
    }
}

void QueueModel::setSettings(const tesmo::BatchSettings& settings) {
    const bool changed = !(settings_ == settings);
    settings_ = settings;
    save(settings_);
    if (changed)
        emit settingsChanged();
}

void QueueModel::setComparing(ItemPtr item) {
    if (comparing_ == item)
        return;
    comparing_ = std::move(item);
    emit comparingChanged();
}

void QueueModel::add(const std::vector<std::filesystem::path>& urls) {
    std::vector<std::filesystem::path> candidates;
    for (const auto& url : urls) {
        std::error_code error;
        const auto status = std::filesystem::status(url, error);
        if (error || !std::filesystem::exists(status))
            continue;
        if (std::filesystem::is_directory(status))
            collectFolder(url, candidates);
        else if (tesmo::MediaInfo::isCandidate(url))
            candidates.push_back(url);
    }
    std::set<std::filesystem::path> known;
    for (const auto& item : items_)
        known.insert(standardized(item->url()));

    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
        return naturalCompare(toQString(a), toQString(b), collator) < 0;
    });

    bool added = false;
    for (const auto& candidate : candidates) {
        if (known.contains(standardized(candidate)))
            continue;
        auto item = std::make_shared<QueueItem>(candidate);
        items_.push_back(item);
        previews_.push_back(std::move(item));
        added = true;
    }
    if (added)
        emit itemsChanged();
    if (!previewsRunning_ && !previews_.empty()) {
        previewsRunning_ = true;
        loadNextPreview();
    }
}

void QueueModel::loadNextPreview() {
    if (previews_.empty()) {
        previewsRunning_ = false;
        return;
    }
    ItemPtr item = previews_.front();
    previews_.pop_front();
    QtConcurrent::run([url = item->url()] { return tesmo::MediaInfo::probe(url); })
        .then(this,
              [this, item](QFuture<tesmo::MediaInfo> probed) {
                  std::optional<tesmo::MediaInfo> info;
                  try {
                      info = probed.result();
                  } catch (...) {
                      item->setState(QueueItem::Failed{message(std::current_exception())});
                      loadNextPreview();
                      return;
                  }
                  item->setInfo(info);
                  item->setState(QueueItem::Ready{});
                  emit itemsChanged();
                  QtConcurrent::run([info = *info] {
                      try {
                          return tesmo::MediaInfo::waveform(info, waveformBins);
                      } catch (...) {
                          return std::vector<float>{};
                      }
                  }).then(this, [this, item](std::vector<float> peaks) {
                      item->setPeaks(std::move(peaks));
                      loadNextPreview();
                  });
              });
}

void QueueModel::setSelection(QSet<QUuid> selection) {
    if (selection_ == selection)
        return;
    selection_ = std::move(selection);
    emit selectionChanged();
}

void QueueModel::select(const QueueItem& item, Qt::KeyboardModifiers modifiers) {
    if (modifiers.testFlag(Qt::ControlModifier)) {
        auto selection = selection_;
        if (!selection.remove(item.id()))
            selection.insert(item.id());
        setSelection(std::move(selection));
        return;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        const auto anchor = std::find_if(items_.rbegin(), items_.rend(),
                                         [&](const ItemPtr& i) { return selection_.contains(i->id()); });
        const auto clicked =
            std::find_if(items_.begin(), items_.end(), [&](const ItemPtr& i) { return i->id() == item.id(); });
        if (anchor != items_.rend() && clicked != items_.end()) {
            const auto a = std::distance(items_.begin(), anchor.base()) - 1;
            const auto c = std::distance(items_.begin(), clicked);
            auto selection = selection_;
            for (auto i = std::min(a, c); i <= std::max(a, c); ++i)
                selection.insert(items_[size_t(i)]->id());
            setSelection(std::move(selection));
            return;
        }
    }
    setSelection({item.id()});
}

std::vector<QueueModel::ItemPtr> QueueModel::selectedItems() const {
    std::vector<ItemPtr> result;
    std::copy_if(items_.begin(), items_.end(), std::back_inserter(result),
                 [&](const ItemPtr& i) { return selection_.contains(i->id()); });
    return result;
}

QueueModel::ItemPtr QueueModel::selectedResult() const {
    for (const auto& item : selectedItems())
        if (item->isDone() && item->output())
            return item;
    return nullptr;
}

bool QueueModel::canStart() const {
    return !isRunning_ && std::any_of(items_.begin(), items_.end(), [](const ItemPtr& i) { return i->isReady(); });
}

int QueueModel::finishedCount() const {
    return int(std::count_if(items_.begin(), items_.end(), [](const ItemPtr& i) { return i->isDone(); }));
}

void QueueModel::clearFinished() {
    const auto removed = std::erase_if(items_, [](const ItemPtr& i) { return i->isDone(); });
    QSet<QUuid> remaining;
    for (const auto& item : items_)
        if (selection_.contains(item->id()))
            remaining.insert(item->id());
    setSelection(std::move(remaining));
    if (removed)
        emit itemsChanged();
}

void QueueModel::retry(QueueItem& item) {
    if (item.isProcessing() || !item.info())
        return;
    item.setState(QueueItem::Ready{});
    item.setEnhancedPeaks(std::nullopt);
    emit itemsChanged();
    if (!isRunning_)
        start();
}

void QueueModel::remove(const QueueItem& item) {
    if (item.isProcessing())
        return;
    const QUuid id = item.id();
    const auto removed = std::erase_if(items_, [&](const ItemPtr& i) { return i->id() == id; });
    auto selection = selection_;
    selection.remove(id);
    setSelection(std::move(selection));
    if (removed)
        emit itemsChanged();
}

std::optional<double> QueueModel::estimate(const QueueItem& item) const {
    if (!item.info())
        return std::nullopt;
    return tesmo::BatchProcessor::plannedSamples(*item.info(), settings_) * secondsPerSample(settings_.speed);
}

double QueueModel::remainingEstimate() const {
    double total = 0;
    for (const auto& item : items_) {
        if (item->isReady())
            total += estimate(*item).value_or(0);
        else if (item->isProcessing())
            total += estimate(*item).value_or(0) * (1 - item->overallProgress());
    }
    return total;
}

double QueueModel::defaultSecondsPerSample(tesmo::SpeedChoice speed) {
    return speed == tesmo::SpeedChoice::fast ? 9e-6 : 1.55e-5;
}

double QueueModel::secondsPerSample(tesmo::SpeedChoice speed) const {
    const QString key = QString::fromLatin1(secondsPerSampleKeyPrefix) + QString::fromStdString(std::string(tesmo::rawValue(speed)));
    bool ok = false;
    const double stored = services_.value(key).toDouble(&ok);
    return ok && stored > 0 ? stored : defaultSecondsPerSample(speed);
}

void QueueModel::calibrate(tesmo::SpeedChoice speed, double samples, double seconds) {
    if (!(samples > 240'000))
        return;
    const double learned = 0.3 * (seconds / samples) + 0.7 * secondsPerSample(speed);
    services_.setValue(QString::fromLatin1(secondsPerSampleKeyPrefix) + QString::fromStdString(std::string(tesmo::rawValue(speed))),
                       learned);
}

QString QueueModel::message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(unwrap(error));
    } catch (const tesmo::BatchError& batch) {
        const QString detail = QString::fromStdString(batch.payload());
        using Kind = tesmo::BatchError::Kind;
        switch (batch.kind()) {
        case Kind::unsupported: return QCoreApplication::translate("QueueModel", "Unsupported file type: %1").arg(detail);
        case Kind::noAudio: return QCoreApplication::translate("QueueModel", "%1 has no audio track").arg(detail);
        case Kind::tooShort: return QCoreApplication::translate("QueueModel", "%1 is too short (under 0.1 s)").arg(detail);
        case Kind::decode: return QCoreApplication::translate("QueueModel", "Couldn’t read the file: %1").arg(detail);
        case Kind::encode: return QCoreApplication::translate("QueueModel", "Couldn’t save the result: %1").arg(detail);
        case Kind::missingModel: return QCoreApplication::translate("QueueModel", "Model not found: %1").arg(detail);
        }
        return QString::fromUtf8(batch.what());
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QCoreApplication::translate("QueueModel", "Unknown error");
    }
}

void QueueModel::setRunning(bool running) {
    if (isRunning_ == running)
        return;
    isRunning_ = running;
    emit isRunningChanged();
    emit itemsChanged();
}

void QueueModel::start() {
    if (isRunning_)
        return;
    run_.emplace();
    setRunning(true);
    processNext();
}

void QueueModel::stop() {
    if (run_)
        run_->request_stop();
}

void QueueModel::processNext() {
    const auto next = std::find_if(items_.begin(), items_.end(), [](const ItemPtr& i) { return i->isReady(); });
    if (!run_ || run_->stop_requested() || next == items_.end()) {
        run_.reset();
        setRunning(false);
        services_.requestAttention();
        emit runFinished();
        return;
    }
    ItemPtr item = *next;
    if (!item->info()) {
        item->setState(QueueItem::Failed{});
        processNext();
        return;
    }
    const tesmo::BatchSettings copy = settings_;
    const auto* destination = copy.destination.folder();
    const std::filesystem::path folder =
        destination && !destination->path.empty() ? std::filesystem::path(destination->path) : item->url().parent_path();
    if (folderAccess_ && !folderAccess_->ensureWritable(folder)) {
        item->setState(QueueItem::Failed{QCoreApplication::translate("QueueModel", "No permission to save in “%1”.")
                                             .arg(toQString(folder.filename()))});
        processNext();
        return;
    }
    item->setState(QueueItem::Processing{tesmo::Stage::loadingModel, 0});
    QPointer<QueueItem> weak(item.get());
    auto reporter = std::make_shared<ProgressReporter>(this, [weak](tesmo::Stage stage, double fraction) {
        if (weak)
            weak->setState(QueueItem::Processing{stage, fraction});
    });
    const std::stop_token stop = run_->get_token();
    QtConcurrent::run([processor = processor_, info = *item->info(), copy, progress = reporter->progress(), stop] {
        return processor->process(info, copy, progress, stop);
    }).then(this, [this, item, reporter, copy, stop](QFuture<tesmo::ProcessResult> finished) {
        reporter->close();
        try {
            std::optional<tesmo::ProcessResult> outcome;
            try {
                outcome = finished.result();
            } catch (...) {
                std::rethrow_exception(unwrap(std::current_exception()));
            }
            const tesmo::ProcessResult& result = *outcome;
            item->setOutput(result.output);
            item->setOutputLabel(QString::fromStdString(result.plan.label()));
            item->setEnhancedPeaks(result.peaks);
            item->setElapsed(result.elapsed);
            item->setState(QueueItem::Done{});
            calibrate(copy.speed, result.enhancedSamples, result.elapsed);
            services_.announce(toQString(item->url().filename()) + QStringLiteral(": ") +
                               QCoreApplication::translate("QueueModel", "Done"));
        } catch (const tesmo::CancellationError&) {
            item->setState(QueueItem::Ready{});
        } catch (...) {
            if (stop.stop_requested())
                item->setState(QueueItem::Ready{});
            else
                item->setState(QueueItem::Failed{message(std::current_exception())});
        }
        emit itemsChanged();
        processNext();
    });
}

}  // namespace pravik
