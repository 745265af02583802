#pragma once

#include "BatchProcessor.hpp"
#include "BatchSettings.hpp"
#include "DesktopServices.hpp"
#include "QueueItem.hpp"

#include <QObject>
#include <QSet>
#include <QUuid>

#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pravik {

// The single queue of files and the settings they are processed with.
// Main thread only; probing and processing run on the thread pool and come
// back through continuations bound to this object.
class QueueModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool canStart READ canStart NOTIFY itemsChanged)

public:
    using ItemPtr = std::shared_ptr<QueueItem>;

    static constexpr const char* settingsKey = "batchSettings";
    static constexpr const char* secondsPerSampleKeyPrefix = "secondsPerSample.";
    static constexpr int waveformBins = 160;

    // `modelsDirectory` is the "Models" folder among the app's resources;
    // `folderAccess` may be null when no folder grants are kept.
    QueueModel(DesktopServices& services, std::filesystem::path modelsDirectory,
               FolderAccess* folderAccess = nullptr, QObject* parent = nullptr);
    ~QueueModel() override;

    const std::vector<ItemPtr>& items() const { return items_; }
    bool isRunning() const { return isRunning_; }
    const QSet<QUuid>& selection() const { return selection_; }
    const tesmo::BatchSettings& settings() const { return settings_; }
    // Stored on every call, announced only on change.
    void setSettings(const tesmo::BatchSettings& settings);
    tesmo::BatchProcessor& processor() const { return *processor_; }
    QueueItem* comparing() const { return comparing_.get(); }
    void setComparing(ItemPtr item);

    void add(const std::vector<std::filesystem::path>& urls);
    bool isLoadingPreviews() const { return previewsRunning_; }

    void select(const QueueItem& item, Qt::KeyboardModifiers modifiers = {});
    std::vector<ItemPtr> selectedItems() const;
    ItemPtr selectedResult() const;
    bool canStart() const;
    int finishedCount() const;
    void clearFinished();
    void retry(QueueItem& item);
    void remove(const QueueItem& item);

    std::optional<double> estimate(const QueueItem& item) const;
    double remainingEstimate() const;

    // Runs the processing loop unless it already runs.
    void start();
    // Cancels the running loop; the current item goes back to ready.
    void stop();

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
    // The loop has finished (all items handled or stopped).
    void runFinished();

private:
    static tesmo::BatchSettings loadSettings(const DesktopServices& services);
    void save(const tesmo::BatchSettings& settings);
    void setSelection(QSet<QUuid> selection);
    void setRunning(bool running);
    void loadNextPreview();
    void processNext();

    DesktopServices& services_;
    FolderAccess* folderAccess_;
    std::shared_ptr<tesmo::BatchProcessor> processor_;
    std::vector<ItemPtr> items_;
    std::deque<ItemPtr> previews_;
    QSet<QUuid> selection_;
    tesmo::BatchSettings settings_;
    ItemPtr comparing_;
    bool isRunning_ = false;
    bool previewsRunning_ = false;
    std::optional<std::stop_source> run_;
};

}  // namespace pravik
