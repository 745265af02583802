/*
 * Translates between the menus and the queue: the enabling checks compute their answer from the
 * queue on each call and keep no copy, while the commands hand the work back to it. One signal,
 * raised whenever the queue reports a change, makes the bound menu properties read again. The
 * commands that walk the selection check it once more themselves, so they do nothing when no item
 * fits.
 */
#include "MenuCommands.hpp"

#include "PathText.hpp"

#include <algorithm>
#include <string>

namespace pravik {

namespace {

bool anySelected(const QueueModel& queue, bool (*test)(const QueueItem&)) {
    // One matching item is enough, so a selection of one processing and one waiting item can still
    // be removed from. An empty selection gives false.
    const auto selected = queue.selectedItems();
    return std::any_of(selected.begin(), selected.end(), [&](const auto& item) { return test(*item); });
}

bool isFinished(const QueueItem& item) { return item.isDone() || item.isFailed(); }
bool isNotProcessing(const QueueItem& item) { return !item.isProcessing(); }

}  // namespace

MenuCommands::MenuCommands(QueueModel& queue, DesktopServices& services, QObject* parent)
    : QObject(parent), queue_(queue), services_(services) {
    // The list compiles only while these signals share one signature. A property that comes to
    // depend on other queue state needs its signal added here, or the menus show an old value.
    for (auto signal : {&QueueModel::summaryChanged, &QueueModel::selectionChanged, &QueueModel::isRunningChanged,
                        &QueueModel::settingsChanged, &QueueModel::itemsChanged})
        connect(&queue_, signal, this, &MenuCommands::changed);
}

bool MenuCommands::canCompare() const { return queue_.selectedResult() != nullptr; }
bool MenuCommands::canShowOriginal() const { return !queue_.selection().isEmpty(); }
bool MenuCommands::canProcessAgain() const { return anySelected(queue_, isFinished); }
bool MenuCommands::canRemove() const { return anySelected(queue_, isNotProcessing); }
bool MenuCommands::canStart() const { return queue_.canStart(); }
bool MenuCommands::canStop() const { return queue_.isRunning(); }
bool MenuCommands::canClearFinished() const { return queue_.finishedCount() > 0; }
QString MenuCommands::model() const { return textOf(tesmo::rawValue(queue_.settings().model)); }
QString MenuCommands::speed() const { return textOf(tesmo::rawValue(queue_.settings().speed)); }

bool MenuCommands::isModelAvailable(const QString& model) const {
    // An unknown name yields no choice and counts as unavailable, without asking the processor.
    const auto choice = tesmo::modelChoiceFromRaw(model.toStdString());
    return choice && queue_.processor().isAvailable(*choice);
}

void MenuCommands::addFiles() { queue_.addWithPanel(); }

void MenuCommands::compare() {
    if (auto result = queue_.selectedResult())
        queue_.setComparing(std::move(result));
}

void MenuCommands::showResult() { queue_.showResultsInFinder(); }

void MenuCommands::showOriginal() {
    std::vector<std::filesystem::path> sources;
    for (const auto& item : queue_.selectedItems())
        sources.push_back(item->url());
    // With nothing selected, no file manager window is opened.
    if (!sources.empty())
        services_.reveal(sources);
}

void MenuCommands::processAgain() {
    for (const auto& item : queue_.selectedItems())
        if (isFinished(*item))
            queue_.retry(*item);
}

void MenuCommands::remove() { queue_.removeSelected(); }
void MenuCommands::start() { queue_.start(); }
void MenuCommands::stop() { queue_.stop(); }
void MenuCommands::clearFinished() { queue_.clearFinished(); }

// Pickers write the whole settings back, which stores them.
void MenuCommands::setModel(const QString& model) {
    // The model in use stays as it is when the requested one is unknown or not installed.
    if (!isModelAvailable(model))
        return;
    queue_.setSetting(QStringLiteral("model"), model);
}

void MenuCommands::setSpeed(const QString& speed) { queue_.setSetting(QStringLiteral("speed"), speed); }

}  // namespace pravik
