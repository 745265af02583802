#pragma once

#include "BatchProcessor.hpp"
#include "BatchSettings.hpp"
#include "DesktopServices.hpp"
#include "QueueItem.hpp"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>

#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pravik {

class FolderAccess;
class ProgressReporter;

// The single queue of files and the settings they are processed with.
// Main thread only; probing and processing run on the thread pool and come
// back through continuations bound to this object.
class QueueModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<QObject*> items READ itemObjects NOTIFY itemsChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QueueItem* comparing READ comparing WRITE setComparing NOTIFY comparingChanged)
    // Ids of the selected items, as strings.
    Q_PROPERTY(QStringList selection READ selectionStrings NOTIFY selectionChanged)
    // The settings by their stored names; change one with setSetting.
    Q_PROPERTY(QVariantMap settings READ settingsMap NOTIFY settingsChanged)
    // Derived values, computed afresh on every read; summaryChanged tells
    // that any of them may have changed.
    Q_PROPERTY(bool canStart READ canStart NOTIFY summaryChanged)
    Q_PROPERTY(int finishedCount READ finishedCount NOTIFY summaryChanged)
    Q_PROPERTY(double remainingEstimate READ remainingEstimate NOTIFY summaryChanged)
    Q_PROPERTY(QueueItem* selectedResult READ selectedResultObject NOTIFY summaryChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY summaryChanged)

public:
    using ItemPtr = std::shared_ptr<QueueItem>;

    static constexpr const char* settingsKey = "batchSettings";
    static constexpr const char* secondsPerSampleKeyPrefix = "secondsPerSample.";
    static constexpr int waveformBins = 160;
    static constexpr double thumbnailPixels = 480;

    // `modelsDirectory` is the "Models" folder among the app's resources;
    // `folderAccess` may be null when no folder grants are kept.
    QueueModel(DesktopServices& services, std::filesystem::path modelsDirectory,
               FolderAccess* folderAccess = nullptr, QObject* parent = nullptr);
    ~QueueModel() override;

    const std::vector<ItemPtr>& items() const { return items_; }
    QList<QObject*> itemObjects() const;
    bool isRunning() const { return isRunning_; }
    const QSet<QUuid>& selection() const { return selection_; }
    QStringList selectionStrings() const;
    const tesmo::BatchSettings& settings() const { return settings_; }
    // Stored on every call, announced only on change.
    void setSettings(const tesmo::BatchSettings& settings);
    QVariantMap settingsMap() const;
    // Changes one setting by its stored name ("speed", "strength",
    // "destination" as a folder path or empty, ...); false when the name or
    // value is not one the settings take.
    Q_INVOKABLE bool setSetting(const QString& key, const QVariant& value);
    tesmo::BatchProcessor& processor() const { return *processor_; }
    QueueItem* comparing() const { return comparing_.get(); }
    void setComparing(ItemPtr item);
    // From the views: any item of the queue, or null.
    void setComparing(QueueItem* item);

    void add(const std::vector<std::filesystem::path>& urls);
    // Local files only; other URLs are skipped.
    Q_INVOKABLE void add(const QList<QUrl>& urls);
    bool isLoadingPreviews() const { return previewTask_; }

    void select(const QueueItem& item, Qt::KeyboardModifiers modifiers = {});
    Q_INVOKABLE void select(QueueItem* item, Qt::KeyboardModifiers modifiers);
    Q_INVOKABLE bool isSelected(const QueueItem* item) const;
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void clearSelection();
    std::vector<ItemPtr> selectedItems() const;
    int selectedCount() const { return int(selectedItems().size()); }
    ItemPtr selectedResult() const;
    QueueItem* selectedResultObject() const { return selectedResult().get(); }
    bool canStart() const;
    int finishedCount() const;
    Q_INVOKABLE void clearFinished();
    void retry(QueueItem& item);
    Q_INVOKABLE void retry(QueueItem* item);
    void remove(const QueueItem& item);
    Q_INVOKABLE void remove(QueueItem* item);
    // Every selected item that is not being processed.
    Q_INVOKABLE void removeSelected();

    Q_INVOKABLE void addWithPanel();
    Q_INVOKABLE void chooseFolder();
    Q_INVOKABLE void showResultsInFinder();
    // One file shown in the file manager, or opened with its application.
    Q_INVOKABLE void reveal(const QString& path);
    Q_INVOKABLE void openFile(const QString& path);

    std::optional<double> estimate(const QueueItem& item) const;
    // Seconds, or undefined for an item without probed facts.
    Q_INVOKABLE QVariant estimate(QueueItem* item) const;
    double remainingEstimate() const;

    // Runs the processing loop unless it already runs.
    Q_INVOKABLE void start();
    // Cancels the running loop; the current item goes back to ready.
    Q_INVOKABLE void stop();

    // The failure text shown on an item.
    static QString message(const std::exception_ptr& error);
    double secondsPerSample(tesmo::SpeedChoice speed) const;
    static double defaultSecondsPerSample(tesmo::SpeedChoice speed);
    // Blends a finished file's measured speed into the learned one.
    void calibrate(tesmo::SpeedChoice speed, double samples, double seconds);

signals:
    void itemsChanged();
    void isRunningChanged();
    void selectionChanged();
    void settingsChanged();
    void comparingChanged();
    void summaryChanged();
    // The loop has finished (all items handled or stopped).
    void runFinished();

private:
    static tesmo::BatchSettings loadSettings(const DesktopServices& services);
    void save(const tesmo::BatchSettings& settings);
    void setSelection(QSet<QUuid> selection);
    void setRunning(bool running);
    void append(ItemPtr item);
    void itemsRemoved();
    ItemPtr find(const QueueItem* item) const;
    std::filesystem::path pathOf(const QString& text) const;
    void loadNextPreview();
    void makeThumbnail(const ItemPtr& item);
    void makeWaveform(const ItemPtr& item);
    void processNext();
    void process(const ItemPtr& item);

    DesktopServices& services_;
    FolderAccess* folderAccess_;
    std::shared_ptr<tesmo::BatchProcessor> processor_;
    std::vector<ItemPtr> items_;
    std::deque<ItemPtr> previews_;
    QSet<QUuid> selection_;
    tesmo::BatchSettings settings_;
    ItemPtr comparing_;
    bool isRunning_ = false;
    bool previewTask_ = false;
    std::optional<std::stop_source> run_;
    // Requested when the queue goes: the warm-up and the previews stop.
    std::stop_source ending_;
    QFuture<void> warmUp_;
    // The item in the pipeline, and its reporter.
    QFuture<void> working_;
    std::shared_ptr<ProgressReporter> reporter_;
};

}  // namespace pravik
