/*
 * Drives the application through a fixed script of waits, window captures and queue calls, leaving
 * PNG files in the chosen folder and a results.txt when the queue has items. startIfAsked reads
 * the stored values into Parameters, start launches the coroutine, and a Sequence holds the
 * references and hooks its steps use. Each co_await returns control to the event loop, so the
 * queue can work and the windows can redraw between steps.
 */
#include "SnapshotAutomation.hpp"

#include "PathText.hpp"

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <filesystem>
#include <utility>
#include <vector>

namespace pravik::SnapshotAutomation {

namespace {

// Paths are taken as the desktop takes them: relative ones mean the folder
// the program started in.
QString absolutePath(const QString& path) { return QDir::current().absoluteFilePath(path); }

// Text that stays on one line and reads back unambiguously.
QString quoted(const QString& text) {
    // The backslash is escaped too; otherwise a backslash followed by n in the text would read the
    // same as a line break.
    QString result = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': result += QStringLiteral("\\\""); break;
        case '\\': result += QStringLiteral("\\\\"); break;
        case '\n': result += QStringLiteral("\\n"); break;
        case '\r': result += QStringLiteral("\\r"); break;
        case '\t': result += QStringLiteral("\\t"); break;
        default: result += c;
        }
    }
    return result + u'"';
}

QString fileNameOf(const std::filesystem::path& path) { return toQString(path.filename()); }

// The run is a coroutine on the main thread: each wait hands the rest of
// it to a timer, so the event loop never blocks. The timers belong to the
// queue, so a run whose queue is gone is never resumed.
struct Run {
    struct promise_type {
        // The returned object holds no handle, so dropping it does not touch the coroutine. As
        // neither end suspends, the body starts inside the call and the frame frees itself when
        // the body finishes.
        Run get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        // Nothing of the run reports an error; a step that throws ends it.
        void unhandled_exception() {}
    };
};

struct Wait {
    QObject* context;
    std::chrono::milliseconds length;

    // Even a wait of zero length suspends, so the event loop gets a turn at each wait.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> rest) const {
        QTimer::singleShot(length, Qt::PreciseTimer, context, [rest] { rest.resume(); });
    }
    void await_resume() const noexcept {}
};

class Sequence {
public:
    Sequence(QueueModel& model, DesktopServices& services, Hooks hooks)
        : model_(model), services_(services), hooks_(std::move(hooks)) {}

    Wait wait(double seconds) const {
        // Scaled first, then rounded to milliseconds: 2 seconds at a scale of 0.01 become 20 ms. A
        // negative product counts as 0.
        const auto length = std::chrono::milliseconds(qRound64(std::max(0.0, seconds * hooks_.timeScale) * 1000));
        return {&model_, length};
    }

    void snapshot(const QDir& folder, const QString& name) const {
        const QList<QWindow*> windows = captureWindows();
        // A window whose capture is null still uses up its index: with three windows and the
        // second one skipped, the files are name.png and name-2.png.
        for (int i = 0; i < windows.size(); ++i) {
            const QImage image = hooks_.capture ? hooks_.capture(*windows[i]) : QImage();
            if (!image.isNull())
                image.save(folder.filePath(captureFileName(name, i)), "PNG");
        }
    }

    // Our windows all carry their toolbars, so all of them float.
    void bringToFront() const {
        services_.activate();
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (window->inherits("QQuickWindow"))
                window->setFlag(Qt::WindowStaysOnTopHint, true);
    }

    // Pending means still probing, or probed with the peaks not there yet. An item that has
    // stopped probing without any info does not count, so a file that could not be read cannot
    // hold the run up forever.
    bool previewsPending() const {
        return std::ranges::any_of(model_.items(), [](const QueueModel::ItemPtr& item) {
            return item->isProbing() || (item->info() && !item->peaks());
        });
    }

    QueueModel::ItemPtr firstDone() const {
        const auto& items = model_.items();
        const auto it = std::ranges::find_if(items, [](const QueueModel::ItemPtr& item) { return item->isDone(); });
        return it == items.end() ? nullptr : *it;
    }

    void terminate() const {
        if (hooks_.terminate)
            hooks_.terminate();
    }
    void openSettings() const {
        if (hooks_.openSettings)
            hooks_.openSettings();
    }

    // Neither is copied, so both must outlive every step of the run.
    QueueModel& model_;
    DesktopServices& services_;
    // The three functions may be left empty; each is tested before it is called.
    const Hooks hooks_;
};

// The parameters and hooks are taken by value because they must live in the coroutine frame: the
// caller's own objects are gone after the first wait.
Run run(QueueModel& model, DesktopServices& services, Parameters parameters, Hooks hooks) {
    const Sequence s(model, services, std::move(hooks));
    const QDir folder(parameters.folder);
    QDir().mkpath(parameters.folder);

    co_await s.wait(2);
    if (flag(services.value(QStringLiteral("TesmoFloat"))))
        s.bringToFront();

    std::vector<std::filesystem::path> files;
    for (const QString& file : std::as_const(parameters.files))
        files.push_back(toPath(file));
    model.add(files);

    // With no item there is nothing to process or list, so the run captures the empty queue and
    // the settings, writes no results.txt and quits.
    if (model.items().empty()) {
        s.snapshot(folder, QStringLiteral("1-empty"));
        s.openSettings();
        co_await s.wait(1.5);
        s.snapshot(folder, QStringLiteral("1-settings"));
        s.terminate();
        co_return;
    }

    while (s.previewsPending())
        co_await s.wait(0.2);
    co_await s.wait(1);
    s.snapshot(folder, QStringLiteral("2-queue"));
    QStringList lines;

    if (parameters.process || parameters.stopAfter > 0) {
        // The total measured from here includes the fixed waits and the two captures: at a time
        // scale of 1, processing without a stop reports at least 5.0 s, 4 before the running
        // capture and 1 after the queue stops.
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        model.start();
        co_await s.wait(parameters.stopAfter > 0 ? parameters.stopAfter : 4);
        s.snapshot(folder, QStringLiteral("3-running"));
        if (parameters.stopAfter > 0)
            model.stop();
        // stop may leave an item winding down, so the finished capture waits until the queue
        // itself says that it no longer runs.
        while (model.isRunning())
            co_await s.wait(0.2);
        co_await s.wait(1);
        s.snapshot(folder, QStringLiteral("4-finished"));
        const double total = double(QDateTime::currentMSecsSinceEpoch() - started) / 1000;
        lines.push_back(QStringLiteral("total %1 s").arg(QString::number(total, 'f', 1)));

        // Null when no item finished, for example after an early stop; the comparison capture is
        // then left out.
        if (const auto done = s.firstDone()) {
            model.setComparing(done);
            co_await s.wait(2);
            s.snapshot(folder, QStringLiteral("5-compare"));
            model.setComparing(QueueModel::ItemPtr());
            co_await s.wait(0.5);
        }
    }

    for (const auto& item : model.items())
        lines.push_back(itemLine(*item));
    // QSaveFile writes to a temporary file and puts it in place on commit, so a reader never sees
    // a half-written results.txt. If it cannot be opened, the run still goes on to quit.
    QSaveFile results(folder.filePath(QStringLiteral("results.txt")));
    if (results.open(QIODevice::WriteOnly)) {
        results.write(lines.join(u'\n').toUtf8());
        results.commit();
    }
    s.terminate();
}

}  // namespace

std::optional<Parameters> readParameters(const DesktopServices& services) {
    const QVariant folder = services.value(QStringLiteral("TesmoSnapshot"));
    if (folder.typeId() != QMetaType::QString)
        return std::nullopt;
    Parameters parameters;
    parameters.folder = absolutePath(folder.toString());
    for (const QString& file : splitFiles(services.value(QStringLiteral("TesmoFiles")).toString()))
        parameters.files.push_back(absolutePath(file));
    parameters.process = flag(services.value(QStringLiteral("TesmoProcess")));
    // A missing or unreadable number gives 0, which means no early stop.
    parameters.stopAfter = services.value(QStringLiteral("TesmoStopAfter")).toDouble();
    return parameters;
}

bool flag(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed();
    if (text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
        text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    // Only the start of the text is checked: "007" and "-1 x" are true, while "0.5" is false
    // because a point follows the zero.
    static const QRegularExpression number(QStringLiteral("^[+-]?0*[1-9]"));
    return number.match(text).hasMatch();
}

QStringList splitFiles(const QString& joined) { return joined.split(u'|', Qt::SkipEmptyParts); }

QString stateText(const QueueItem::State& state) {
    struct Text {
        QString operator()(const QueueItem::Probing&) const { return QStringLiteral("probing"); }
        QString operator()(const QueueItem::Ready&) const { return QStringLiteral("ready"); }
        QString operator()(const QueueItem::Processing& p) const {
            return QStringLiteral("processing(stage: %1, fraction: %2)").arg(QueueItem::stageName(p.stage)).arg(p.fraction);
        }
        QString operator()(const QueueItem::Done&) const { return QStringLiteral("done"); }
        QString operator()(const QueueItem::Failed& f) const {
            return QStringLiteral("failed(%1)").arg(quoted(f.message));
        }
    };
    // The visitor has one overload for each state and no catch-all, so a new state without its
    // text does not compile.
    return std::visit(Text{}, state);
}

QString itemLine(const QueueItem& item) {
    const QString output = item.output() ? fileNameOf(*item.output()) : QStringLiteral("-");
    // An item without a label leaves two spaces in a row before the time, as in "a.wav: ready -> -
    // 0.00 s".
    return fileNameOf(item.url()) + QStringLiteral(": ") + stateText(item.state()) + QStringLiteral(" -> ") + output +
           u' ' + item.outputLabel().value_or(QString()) + u' ' + QString::number(item.elapsed(), 'f', 2) +
           QStringLiteral(" s");
}

QString captureFileName(const QString& name, int index) {
    return index > 0 ? QStringLiteral("%1-%2.png").arg(name).arg(index) : name + QStringLiteral(".png");
}

QList<QWindow*> captureWindows() {
    QList<QWindow*> windows;
    // The class is matched by name through Qt's meta-object, so subclasses of QQuickWindow are
    // taken as well.
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && window->width() > 100 && window->inherits("QQuickWindow"))
            windows.push_back(window);
    return windows;
}

void start(QueueModel& model, DesktopServices& services, Parameters parameters, Hooks hooks) {
    // Everything up to the first wait, creating the output folder included, happens before this
    // call returns.
    run(model, services, std::move(parameters), std::move(hooks));
}

void startIfAsked(AppDelegate& delegate, Hooks hooks) {
    if (auto parameters = readParameters(delegate.services()))
        start(delegate.model(), delegate.services(), std::move(*parameters), std::move(hooks));
}

}  // namespace pravik::SnapshotAutomation
