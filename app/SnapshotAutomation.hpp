#pragma once

#include "AppDelegate.hpp"
#include "DesktopServices.hpp"
#include "QueueItem.hpp"
#include "QueueModel.hpp"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWindow>

#include <functional>
#include <optional>

// A scripted run of the real application for screenshots: it queues the
// given files, optionally processes them, captures every window at fixed
// moments, writes a summary of the results and quits. Asked for with the
// stored value "TesmoSnapshot" (or "-TesmoSnapshot folder" on the command
// line).
namespace pravik::SnapshotAutomation {

// What the run reads at launch.
struct Parameters {
    QString folder;       // absolute path of the output folder
    QStringList files;    // absolute paths, in the order given
    bool process = false;  // also process the queued items
    double stopAfter = 0;  // seconds; above 0: stop processing after this long
};

// What the run needs of the application beyond the queue.
struct Hooks {
    std::function<void()> openSettings;
    std::function<void()> terminate;
    // The window's content as an image; a null image skips the window.
    std::function<QImage(QWindow&)> capture;
    // Every wait lasts its length times this; tests shorten the run with it.
    double timeScale = 1;
};

// None when "TesmoSnapshot" holds no string.
std::optional<Parameters> readParameters(const DesktopServices& services);

// A stored yes-or-no value as the desktop's defaults read one: true, "YES"
// or "true" in any letter case, or text starting with a whole number other
// than 0; anything else, a missing value included, is false.
bool flag(const QVariant& value);

// The "|"-separated paths, without empty pieces and untrimmed.
QStringList splitFiles(const QString& joined);

// "ready", "done", failed("message"), ...
QString stateText(const QueueItem::State& state);
// "<source name>: <state> -> <output name or -> <label> <elapsed> s"
QString itemLine(const QueueItem& item);
// "2-queue.png" for the first window, "2-queue-1.png" for the second, ...
QString captureFileName(const QString& name, int index);

// The windows a capture takes, in the application's order: visible Qt
// Quick windows wider than 100.
QList<QWindow*> captureWindows();

// Starts the run on the main thread and returns at once; the run keeps to
// the queue's lifetime and stops quietly when the queue goes away.
void start(QueueModel& model, DesktopServices& services, Parameters parameters, Hooks hooks);

// Starts the run when "TesmoSnapshot" is set; does nothing otherwise.
void startIfAsked(AppDelegate& delegate, Hooks hooks);

}  // namespace pravik::SnapshotAutomation
