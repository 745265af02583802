/*
 * Keeps the queued media files, the selection and the stored settings on the main thread, and runs
 * newly added files through a chain of previews. A new path becomes one shared item held in both
 * items_ and previews_; the chain takes previews_ from the front, does the slow part on the thread
 * pool, and starts the next step from the continuation of the last. Item changes are passed on as
 * summaryChanged, after which counts and estimates are computed again from items_. Because items
 * are shared, work under way can outlast an item's removal from the queue.
 */
#include "QueueModel.hpp"

#include "Continuation.hpp"
#include "FolderAccess.hpp"
#include "MP3Encoder.hpp"
#include "MediaInfo.hpp"
#include "QueueFiles.hpp"
#include "PathText.hpp"
#include "ProgressReporter.hpp"
#include "SettingsMap.hpp"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <set>

namespace pravik {

// Stored settings may name a model or a format that cannot be used here. Each is replaced through
// setSettings, so the replacement is also written back to the store. The model is settled first
// because the warm-up below loads whatever settings_ then names.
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
        // Copied from settings_ again, so a model replaced just above is kept.
        auto fallback = settings_;
        fallback.format = tesmo::OutputFormat::automatic;
        setSettings(fallback);
    }
    if (folderAccess_)
        folderAccess_->restore();
    // Warm the model up so the first file starts quickly; errors come back
    // when a file is processed.
    if (processor_->isAvailable(settings_.model)) {
        // The task holds its own share of the processor and a copy of the model choice. A settings
        // change during the warm-up therefore does not reach it.
        warmUp_ = QtConcurrent::run([processor = processor_, model = settings_.model, stop = ending_.get_token()] {
            try {
                processor->prepare(model, stop);
            } catch (...) {
            }
        });
    }
}

// The work on the thread pool stops at its next test of cancellation and is
// waited for, so that nothing reports to the queue once it is gone and the
// pipeline removes its temporary file before the process ends.
QueueModel::~QueueModel() {
    // Both stop requests go out before any waiting, otherwise the waits below could last as long
    // as a whole job. ending_ reaches the warm-up and the waveforms, run_ reaches the item in the
    // pipeline.
    ending_.request_stop();
    if (run_)
        run_->request_stop();
    if (reporter_)
        reporter_->close();
    // Waiting rethrows the work's own failure, which is of no interest now.
    for (QFuture<void>* work : {&working_, &warmUp_}) {
        // A future that was never assigned counts as finished, so this returns at once when there
        // was no warm-up or no run. Preview tasks are not waited for; they capture copies of the
        // path or the probed facts and not this object.
        try {
            work->waitForFinished();
        } catch (...) {
        }
    }
}

// Static because the constructor calls it while the members are still being initialized. Absent or
// undecodable data gives the default settings, so it does not stop the queue from being built.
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

// setSettings assigns settings_ before calling this, so new settings stay in effect for the
// session even when they cannot be encoded.
void QueueModel::save(const tesmo::BatchSettings& settings) {
    try {
        const std::string json = tesmo::encode(settings);
        services_.setValue(QString::fromLatin1(settingsKey), QByteArray::fromStdString(json));
    } catch (...) {
        // Kept in memory only.
    }
}

void QueueModel::setSettings(const tesmo::BatchSettings& settings) {
    // Has to be decided before the assignment, after which the two would compare equal.
    const bool changed = !(settings_ == settings);
    settings_ = settings;
    save(settings_);
    if (changed) {
        emit settingsChanged();
        // The time estimates depend on the settings, so they have to be read again too.
        emit summaryChanged();
    }
}

QVariantMap QueueModel::settingsMap() const { return pravik::settingsMap(settings_); }

bool QueueModel::setSetting(const QString& key, const QVariant& value) {
    // The value is tried on a copy, so a rejected one leaves settings_ untouched. A value equal to
    // the present one still returns true.
    auto changed = settings_;
    if (!assignSetting(changed, key, value))
        return false;
    setSettings(changed);
    return true;
}

// Compares by identity, not content. comparing_ shares ownership, so the item stays alive here
// even after it has left items_.
void QueueModel::setComparing(ItemPtr item) {
    if (comparing_ == item)
        return;
    comparing_ = std::move(item);
    emit comparingChanged();
}

// Views hand in a bare pointer, which find turns back into the owning one. Null clears the
// comparison, while a pointer that is not in the queue leaves it unchanged.
void QueueModel::setComparing(QueueItem* item) {
    if (!item)
        setComparing(ItemPtr{});
    else if (auto found = find(item))
        setComparing(std::move(found));
}

// The pointers carry no ownership. An item taken out of the queue may be destroyed, so the list
// has to be read again after itemsChanged.
QList<QObject*> QueueModel::itemObjects() const {
    QList<QObject*> objects;
    objects.reserve(qsizetype(items_.size()));
    for (const auto& item : items_)
        objects.push_back(item.get());
    return objects;
}

QueueModel::ItemPtr QueueModel::find(const QueueItem* item) const {
    // Only addresses are compared and the argument is not dereferenced.
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const ItemPtr& i) { return i.get() == item; });
    return it == items_.end() ? nullptr : *it;
}

// Emits nothing itself, so that add can announce a whole batch once. The connections made here
// have to be cut when an item leaves the queue, since a preview or the comparison may keep it
// alive and changing.
void QueueModel::append(ItemPtr item) {
    // The derived values follow every item's state.
    connect(item.get(), &QueueItem::stateChanged, this, &QueueModel::summaryChanged);
    connect(item.get(), &QueueItem::infoChanged, this, &QueueModel::summaryChanged);
    connect(item.get(), &QueueItem::outputChanged, this, &QueueModel::summaryChanged);
    items_.push_back(item);
    previews_.push_back(std::move(item));
}

// Call after items_ has been pruned. The selection is rebuilt from the items that are left, and
// setSelection stays silent if no selected item went.
void QueueModel::itemsRemoved() {
    QSet<QUuid> remaining;
    for (const auto& item : items_)
        if (selection_.contains(item->id()))
            remaining.insert(item->id());
    setSelection(std::move(remaining));
    emit itemsChanged();
    emit summaryChanged();
}

void QueueModel::add(const std::vector<std::filesystem::path>& urls) {
    auto candidates = QueueFiles::candidates(urls);
    std::set<std::filesystem::path> known;
    // Both sides of the later lookup go through standardized, so that like forms are compared.
    for (const auto& item : items_)
        known.insert(QueueFiles::standardized(item->url()));

    // Only the new batch is sorted; earlier items keep their places. The order matters beyond
    // display, because processing takes the first ready item in items_.
    QueueFiles::sortInFinderOrder(candidates);

    bool added = false;
    for (const auto& candidate : candidates) {
        if (known.contains(QueueFiles::standardized(candidate)))
            continue;
        append(std::make_shared<QueueItem>(candidate));
        added = true;
    }
    if (added) {
        emit itemsChanged();
        emit summaryChanged();
    }
    // While a chain is running, new items simply wait in previews_ and it gets to them. Starting a
    // second chain would put two previews in flight at once.
    if (!previewTask_ && !previews_.empty()) {
        previewTask_ = true;
        loadNextPreview();
    }
}

void QueueModel::add(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.push_back(toPath(url));
    add(paths);
}

// Probe, then the thumbnail of a video, then the waveform, one item at a
// time; the item is ready as soon as its probe answers.
void QueueModel::loadNextPreview() {
    // This is the one place where the flag is cleared, so each step of the chain has to lead back
    // here. A step that did not would leave add waiting on a chain that no longer runs.
    if (previews_.empty()) {
        previewTask_ = false;
        return;
    }
    ItemPtr item = previews_.front();
    previews_.pop_front();
    // The pool thread gets only a copy of the path. The item itself is changed in the
    // continuation.
    auto probe = QtConcurrent::run([url = item->url()] { return tesmo::MediaInfo::probe(url); });
    whenFinished(probe, this, [this, item](QFuture<tesmo::MediaInfo> probed) {
        try {
            // result() rethrows a failure of the probe. The facts are stored before the state
            // becomes ready, because process fails a ready item that has none.
            item->setInfo(probed.result());
        } catch (...) {
            // An item that fails here has no probed facts, so retry will refuse it. The chain
            // still moves on to the next item.
            item->setState(QueueItem::Failed{message(std::current_exception())});
            loadNextPreview();
            return;
        }
        // Set before the thumbnail and the waveform exist, so processing may take the item while
        // they are being made.
        item->setState(QueueItem::Ready{});
        if (item->info()->kind == tesmo::MediaInfo::Kind::video)
            makeThumbnail(item);
        else
            makeWaveform(item);
    });
}

void QueueModel::makeThumbnail(const ItemPtr& item) {
    auto frame = QtConcurrent::run([url = item->url()] {
        const auto frame = tesmo::MediaInfo::thumbnail(url, thumbnailPixels);
        // A missing or empty frame gives a null image, and the chain goes on to the waveform.
        if (!frame || frame->width <= 0 || frame->height <= 0)
            return QImage();
        // This QImage constructor only refers to the frame's pixels, which are gone once the task
        // returns, so copy() takes a deep copy. A row is four bytes per pixel: a width of 480
        // gives 1920 bytes.
        return QImage(frame->rgba.data(), frame->width, frame->height, frame->width * 4, QImage::Format_RGBA8888)
            .copy();
    });
    whenFinished(frame, this, [this, item](QFuture<QImage> thumbnail) {
        item->setThumbnail(thumbnail.result());
        makeWaveform(item);
    });
}

void QueueModel::makeWaveform(const ItemPtr& item) {
    // The probed facts must be present, which holds because this step follows setInfo. A failure
    // or a stop becomes an empty list of peaks, so the continuation still reaches loadNextPreview.
    auto levels = QtConcurrent::run([info = *item->info(), stop = ending_.get_token()] {
        try {
            return tesmo::MediaInfo::waveform(info, waveformBins, stop);
        } catch (...) {
            return std::vector<float>{};
        }
    });
    whenFinished(levels, this, [this, item](QFuture<std::vector<float>> peaks) {
        item->setPeaks(peaks.result());
        loadNextPreview();
    });
}

// The single place where selection_ is replaced. Equal sets emit nothing, so callers need not
// check for a change themselves.
void QueueModel::setSelection(QSet<QUuid> selection) {
    if (selection_ == selection)
        return;
    selection_ = std::move(selection);
    emit selectionChanged();
    emit summaryChanged();
}

// Control toggles one item, Shift extends to a range and a plain click replaces the selection.
// Control is tested first, so with both keys held the click toggles.
void QueueModel::select(const QueueItem& item, Qt::KeyboardModifiers modifiers) {
    if (modifiers.testFlag(Qt::ControlModifier)) {
        auto selection = selection_;
        if (!selection.remove(item.id()))
            selection.insert(item.id());
        setSelection(std::move(selection));
        return;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        // The anchor is the selected item furthest down the list, not the one clicked last.
        const auto anchor = std::find_if(items_.rbegin(), items_.rend(),
                                         [&](const ItemPtr& i) { return selection_.contains(i->id()); });
        const auto clicked =
            std::find_if(items_.begin(), items_.end(), [&](const ItemPtr& i) { return i->id() == item.id(); });
        if (anchor != items_.rend() && clicked != items_.end()) {
            // base() of a reverse iterator points one past its element, hence the minus one. With
            // items 1 and 3 selected and a Shift click on item 0, base() is at 4, a is 3 and c is
            // 0, so items 0 to 3 end up selected.
            const auto a = std::distance(items_.begin(), anchor.base()) - 1;
            const auto c = std::distance(items_.begin(), clicked);
            auto selection = selection_;
            for (auto i = std::min(a, c); i <= std::max(a, c); ++i)
                selection.insert(items_[size_t(i)]->id());
            setSelection(std::move(selection));
            return;
        }
    }
    // Also reached by a Shift click when nothing in the queue is selected.
    setSelection({item.id()});
}

void QueueModel::select(QueueItem* item, Qt::KeyboardModifiers modifiers) {
    if (item)
        select(*item, modifiers);
}

void QueueModel::selectAll() {
    QSet<QUuid> all;
    for (const auto& item : items_)
        all.insert(item->id());
    setSelection(std::move(all));
}

void QueueModel::clearSelection() { setSelection({}); }

bool QueueModel::isSelected(const QueueItem* item) const { return item && selection_.contains(item->id()); }

QStringList QueueModel::selectionStrings() const {
    QStringList ids;
    for (const auto& item : selectedItems())
        ids.push_back(item->id().toString(QUuid::WithoutBraces));
    return ids;
}

// In queue order, whatever the order of clicking. The copies own their items, so a caller may
// remove items from the queue while it goes through the result.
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
    const auto removed = std::erase_if(items_, [this](const ItemPtr& i) {
        if (!i->isDone())
            return false;
        // The item may live on in previews_ or comparing_, and its later changes should no longer
        // reach the summary.
        i->disconnect(this);
        return true;
    });
    if (removed)
        itemsRemoved();
}

void QueueModel::retry(QueueItem& item) {
    if (item.isProcessing() || !item.info())
        return;
    // Being ready is all that puts an item back in line: a running loop finds it on a later pass.
    // Otherwise the loop is started, and it takes the other ready items as well.
    item.setState(QueueItem::Ready{});
    item.setEnhancedPeaks(std::nullopt);
    if (!isRunning_)
        start();
}

void QueueModel::retry(QueueItem* item) {
    if (item)
        retry(*item);
}

void QueueModel::remove(const QueueItem& item) {
    if (item.isProcessing())
        return;
    // Copied first, because the erase may drop the last owner and leave the reference dangling.
    const QUuid id = item.id();
    const auto removed = std::erase_if(items_, [&](const ItemPtr& i) {
        if (i->id() != id)
            return false;
        i->disconnect(this);
        return true;
    });
    auto selection = selection_;
    selection.remove(id);
    setSelection(std::move(selection));
    if (removed)
        itemsRemoved();
}

void QueueModel::remove(QueueItem* item) {
    if (item)
        remove(*item);
}

void QueueModel::removeSelected() {
    // Goes through a copy of the selection, as remove changes both items_ and selection_. Items
    // being processed are refused there and stay.
    for (const auto& item : selectedItems())
        remove(*item);
}

void QueueModel::addWithPanel() {
    OpenPanelRequest request;
    request.canChooseFiles = true;
    request.canChooseDirectories = true;
    request.allowsMultipleSelection = true;
    request.allowedContentTypes = {ContentType::audio, ContentType::movie, ContentType::audiovisualContent,
                                   ContentType::folder};
    request.message = tr("Choose audio, video or folders to enhance");
    request.prompt = tr("Add");
    if (const auto chosen = services_.runOpenPanel(request))
        add(*chosen);
}

void QueueModel::chooseFolder() {
    OpenPanelRequest request;
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.canCreateDirectories = true;
    request.prompt = tr("Choose");
    request.message = tr("Enhanced files are saved to this folder");
    const auto chosen = services_.runOpenPanel(request);
    if (!chosen || chosen->empty())
        return;
    const std::filesystem::path& folder = chosen->front();
    if (folderAccess_)
        folderAccess_->remember(folder);
    auto changed = settings_;
    // The path's native string is stored without passing through QString, so bytes that text
    // cannot carry are kept.
    changed.destination = tesmo::Destination::Folder{folder.native()};
    setSettings(changed);
}

void QueueModel::showResultsInFinder() {
    std::vector<std::filesystem::path> outputs;
    for (const auto& item : selectedItems())
        if (item->isDone() && item->output())
            outputs.push_back(*item->output());
    if (!outputs.empty())
        services_.reveal(outputs);
}

// Paths reach the views as text, which cannot carry every file name's
// bytes; the text of one of the queue's own paths stands for that path.
std::filesystem::path QueueModel::pathOf(const QString& text) const {
    // Conversion to text can lose bytes, so the queue's paths are turned into text for the
    // comparison and not the other way round. The first match in queue order wins.
    for (const auto& item : items_) {
        if (toQString(item->url()) == text)
            return item->url();
        if (item->output() && toQString(*item->output()) == text)
            return *item->output();
    }
    return toPath(text);
}

void QueueModel::reveal(const QString& path) {
    if (!path.isEmpty())
        services_.reveal({pathOf(path)});
}

void QueueModel::openFile(const QString& path) {
    if (!path.isEmpty())
        services_.open(pathOf(path));
}

std::optional<double> QueueModel::estimate(const QueueItem& item) const {
    if (!item.info())
        return std::nullopt;
    // Uses the settings as they are now, which may differ from those a running item was started
    // with.
    return tesmo::BatchProcessor::plannedSamples(*item.info(), settings_) * secondsPerSample(settings_.speed);
}

QVariant QueueModel::estimate(QueueItem* item) const {
    if (!item)
        return {};
    const auto seconds = estimate(*item);
    return seconds ? QVariant(*seconds) : QVariant();
}

// Ready items count in full, the running one by the part still to do, the others not at all. One
// ready item of 90 s and a running one of 60 s at 0.25 give 90 + 45 = 135 s.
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

}  // namespace pravik
