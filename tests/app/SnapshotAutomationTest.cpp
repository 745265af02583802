/*
 * Checks how the automation reads its parameters, names its captures, describes queue items and
 * runs from start to finish. The first tests call the helpers directly with tables of inputs. The
 * later ones build an Application, which turns arguments into a delegate, starts the automation
 * with recording callbacks and waits for it to terminate; the tests then read the files in the
 * output folder. The automation finds its windows among those open in the process, so a test has
 * to create them before it calls run() and keep them alive until it returns.
 */
#include "SnapshotAutomation.hpp"

#include "AppTestSupport.hpp"
#include "QtTestApp.hpp"
#include "ScriptedDesktopServices.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QSettings>

#include <fstream>
#include <memory>

// Readable failures.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

namespace fs = std::filesystem;
namespace snap = pravik::SnapshotAutomation;
using pravik::QueueItem;
using pravik::test::waitUntil;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// The width decides whether a window is captured, while the fixed height of 120 and the plain
// colour give the tests a known size and pixel to look for in a picture.
std::unique_ptr<QQuickWindow> window(int width, bool visible = true) {
    // The static's initialiser runs once, on the first call. The application object comes first,
    // and the graphics API must be chosen before the first Quick window exists, because Qt doesn't
    // switch it afterwards.
    static const bool softwareDrawing = [] {
        pravik::test::app();
        // Grabs need no graphics device this way.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    (void)softwareDrawing;
    auto result = std::make_unique<QQuickWindow>();
    result->setColor(Qt::darkCyan);
    result->resize(width, 120);
    if (visible)
        result->show();
    return result;
}

// A delegate over stored values given as "-Key value" arguments, the output
// folder among them, with an empty models folder: nothing can really be
// processed.
struct Application {
    // The order of the members matters: settings and out are built from dir, and destruction runs
    // backwards, so the delegate goes before the services and settings it was built on, and the
    // folder goes last.
    tesmo::test::TempDir dir;
    QSettings settings{text(dir / "settings.ini"), QSettings::IniFormat};
    std::unique_ptr<pravik::test::ScriptedDesktopServices> services;
    std::unique_ptr<pravik::AppDelegate> delegate;
    fs::path out = dir / "shots" / "run";
    int settingsOpened = 0;
    bool terminated = false;

    // Puts the program name and the snapshot folder in front of the test's own arguments. An empty
    // list therefore still asks for a run, one without files to queue.
    explicit Application(QStringList values) {
        pravik::test::app();
        fs::create_directories(dir / "Models");
        values = QStringList{"pravik", "-TesmoSnapshot", text(out)} + values;
        services = std::make_unique<pravik::test::ScriptedDesktopServices>(settings, values);
        delegate = std::make_unique<pravik::AppDelegate>(*services, dir / "Models", dir / "home");
    }

    pravik::QueueModel& queue() { return delegate->model(); }

    // Runs the automation at a hundredth of its pace until it terminates.
    bool run() {
        // The callbacks hold this, so the Application must stay in place until the run is over.
        // Terminating just sets a flag, which leaves the test process running. The cast in capture
        // relies on captureWindows returning Quick windows and no others.
        snap::startIfAsked(*delegate, {.openSettings = [this] { ++settingsOpened; },
                                       .terminate = [this] { terminated = true; },
                                       .capture = [](QWindow& w) { return static_cast<QQuickWindow&>(w).grabWindow(); },
                                       .timeScale = 0.01});
        return waitUntil([&] { return terminated; });
    }

    // The list is sorted by name, so expected lists must be too. A folder that was never created
    // gives an empty list.
    QStringList written() const {
        return QDir(text(out)).entryList(QDir::Files, QDir::Name);
    }
    // A missing results file reads as empty text, so a comparison with expected lines fails
    // instead of stopping the test.
    QString results() const {
        QFile file(text(out / "results.txt"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST(SnapshotAutomationTest, FilesAreSplitAtBarsWithoutEmptyPieces) {
    // Bars at the start, at the end or in a row yield no piece, but spaces are part of a name: "
    // /a b.wav | " gives " /a b.wav " and " ", neither of them trimmed.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"", {}},
        {"|", {}},
        {"/a.wav", {"/a.wav"}},
        {"/a.wav|/b.wav", {"/a.wav", "/b.wav"}},
        {"|/a.wav||/b.wav|", {"/a.wav", "/b.wav"}},
        {" /a b.wav | ", {" /a b.wav ", " "}},
    };
    for (const auto& [joined, expected] : cases)
        EXPECT_EQ(snap::splitFiles(joined), expected) << joined.toStdString();
}

TEST(SnapshotAutomationTest, ParametersComeFromStoredValuesAndArguments) {
    tesmo::test::TempDir dir;
    QSettings settings(text(dir / "settings.ini"), QSettings::IniFormat);
    {
        pravik::test::ScriptedDesktopServices services(settings);
        // The snapshot folder is what asks for a run. Without it there are no parameters at all,
        // rather than a set of defaults.
        EXPECT_FALSE(snap::readParameters(services));
    }
    // From here on the values are stored, and the second services object gets no arguments, so
    // these two settings must be enough. What isn't stored falls back to no files and a stop time
    // of 0.
    settings.setValue("TesmoSnapshot", "/tmp/stored");
    settings.setValue("TesmoProcess", true);
    {
        pravik::test::ScriptedDesktopServices services(settings);
        const auto parameters = snap::readParameters(services);
        ASSERT_TRUE(parameters);
        EXPECT_EQ(parameters->folder, "/tmp/stored");
        EXPECT_TRUE(parameters->files.isEmpty());
        EXPECT_TRUE(parameters->process);
        EXPECT_EQ(parameters->stopAfter, 0);
    }
    // The same settings are still stored, so the folder and the process flag show that arguments
    // win over them. Relative paths are resolved against the current folder: "|/m/a.wav||b.wav"
    // leaves /m/a.wav as it is and makes b.wav absolute.
    pravik::test::ScriptedDesktopServices services(
        settings, {"pravik", "-TesmoSnapshot", "shots", "-TesmoFiles", "|/m/a.wav||b.wav", "-TesmoProcess", "false",
                   "-TesmoStopAfter", "3.5"});
    const auto parameters = snap::readParameters(services);
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->folder, QDir::current().absoluteFilePath("shots"));
    EXPECT_EQ(parameters->files, QStringList({"/m/a.wav", QDir::current().absoluteFilePath("b.wav")}));
    EXPECT_FALSE(parameters->process);
    EXPECT_EQ(parameters->stopAfter, 3.5);
}

TEST(SnapshotAutomationTest, YesOrNoValuesReadAsTheDesktopDefaultsReadThem) {
    // Words count in either case, and numbers count by value: "00" is zero and so false, "007" and
    // "-1" are not zero and so true. Spaces around a number are ignored. A missing value, an empty
    // text and a lone "y" are false.
    const std::vector<std::pair<QVariant, bool>> cases = {
        {QVariant(), false},        {QVariant(true), true},  {QVariant(false), false}, {"YES", true},
        {"yes", true},              {"NO", false},           {"true", true},           {"False", false},
        {"1", true},                {"0", false},            {"00", false},            {"007", true},
        {" 2 ", true},              {"-1", true},            {"y", false},             {"", false},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(snap::flag(value), expected) << value.toString().toStdString();

    tesmo::test::TempDir dir;
    QSettings settings(text(dir / "settings.ini"), QSettings::IniFormat);
    // An argument arrives as text, so "NO" has to pass through the same reading as above. The
    // folder is given because the next line dereferences the result without testing it.
    pravik::test::ScriptedDesktopServices services(settings, {"pravik", "-TesmoSnapshot", "/tmp/x", "-TesmoProcess", "NO"});
    EXPECT_FALSE(snap::readParameters(services)->process);
}

TEST(SnapshotAutomationTest, CaptureNamesCarryTheIndexFromTheSecondWindowOn) {
    // Index 0 leaves the name plain, so a run with a single window has no numbers in its file
    // names.
    const std::vector<std::tuple<QString, int, QString>> cases = {
        {"2-queue", 0, "2-queue.png"},
        {"2-queue", 1, "2-queue-1.png"},
        {"5-compare", 12, "5-compare-12.png"},
    };
    for (const auto& [name, index, expected] : cases)
        EXPECT_EQ(snap::captureFileName(name, index), expected);
}

TEST(SnapshotAutomationTest, StatesAreWrittenByTheirCaseNames) {
    // A failure message is written in quotes with its own quotes and line breaks escaped, which
    // keeps an item on one line of the results. In the raw strings, \n stands for a backslash and
    // an n; the curly apostrophe passes unchanged.
    const std::vector<std::pair<QueueItem::State, QString>> cases = {
        {QueueItem::Ready{}, "ready"},
        {QueueItem::Done{}, "done"},
        {QueueItem::Probing{}, "probing"},
        {QueueItem::Failed{"No audio"}, R"(failed("No audio"))"},
        {QueueItem::Failed{"Can’t read \"x\"\nat all"}, R"(failed("Can’t read \"x\"\nat all"))"},
        {QueueItem::Processing{tesmo::Stage::enhancing, 0.5}, "processing(stage: enhancing, fraction: 0.5)"},
    };
    for (const auto& [state, expected] : cases)
        EXPECT_EQ(snap::stateText(state), expected);
}

TEST(SnapshotAutomationTest, ItemLinesNameSourceStateOutputLabelAndTime) {
    Application a({});
    // The queue probes what it is given, so these must be real sound files.
    for (const char* name : {"ready.wav", "done.wav", "failed.wav"})
        ASSERT_TRUE(pravik::test::makeTone(a.dir / name));
    a.queue().add({a.dir / "ready.wav", a.dir / "done.wav", a.dir / "failed.wav"});
    ASSERT_TRUE(waitUntil([&] { return pravik::test::allProbed(a.queue()); }));
    ASSERT_EQ(a.queue().items().size(), 3u);
    // The queue keeps its own order; find the items by name.
    const auto item = [&](const char* name) {
        // A name that isn't queued gives an empty pointer; the size check above makes sure that
        // three items are there before they are dereferenced.
        for (const auto& i : a.queue().items())
            if (i->url().filename() == name)
                return i;
        return pravik::QueueModel::ItemPtr();
    };
    const auto ready = item("ready.wav"), done = item("done.wav"), failed = item("failed.wav");
    // The outcomes are set by hand, because with an empty models folder no item could reach the
    // done state by processing.
    done->setState(QueueItem::Done{});
    done->setOutput(a.dir / "done (enhanced).wav");
    done->setOutputLabel(QStringLiteral("Enhanced"));
    done->setElapsed(12.346);
    failed->setState(QueueItem::Failed{"Model not found"});
    failed->setElapsed(0.5);
    failed->setOutput(a.dir / "partial.wav");

    // A missing output is written as a dash. A missing label leaves nothing between its two
    // spaces, hence the double space before the time. Times are rounded to two decimals, so 12.346
    // becomes 12.35. A failed item still names an output if one is set.
    EXPECT_EQ(snap::itemLine(*ready), "ready.wav: ready -> -  0.00 s");
    EXPECT_EQ(snap::itemLine(*done), "done.wav: done -> done (enhanced).wav Enhanced 12.35 s");
    EXPECT_EQ(snap::itemLine(*failed), R"(failed.wav: failed("Model not found") -> partial.wav  0.50 s)");
}

TEST(SnapshotAutomationTest, OnlyVisibleQuickWindowsWiderThan100AreCaptured) {
    // The limit itself is excluded: a width of 101 is captured and 100 is not.
    const auto wide = window(101);
    const auto narrow = window(100);
    const auto hidden = window(400, false);
    // Visible and wide enough, this window is left out because it isn't a Quick window.
    QWindow plain;
    plain.resize(400, 100);
    plain.show();
    const auto second = window(300);
    // The order counts as well, since the position in the list becomes the index in the file name.
    // The windows are expected in the order of their creation.
    EXPECT_EQ(snap::captureWindows(), QList<QWindow*>({wide.get(), second.get()}));
}

TEST(SnapshotAutomationTest, WithoutFilesTheEmptyWindowAndTheSettingsAreCapturedAndTheRunQuits) {
    const auto wide = window(300);
    // At exactly 100 wide, this window must leave no "-1" picture behind.
    const auto narrow = window(100);
    Application a({});
    ASSERT_TRUE(a.run());
    EXPECT_EQ(a.written(), QStringList({"1-empty.png", "1-settings.png"}));
    // The size shows which window was grabbed, and the pixel at its centre shows that the window's
    // colour was really drawn.
    const QImage empty(text(a.out / "1-empty.png"));
    EXPECT_EQ(empty.size(), QSize(300, 120));
    EXPECT_EQ(empty.pixelColor(150, 60), QColor(Qt::darkCyan));
    EXPECT_EQ(a.settingsOpened, 1);
    EXPECT_FALSE(wide->flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(SnapshotAutomationTest, QueuedFilesAreCapturedAndListedWithoutProcessing) {
    // Two of the three windows are wide enough, so the queue is captured twice, once with the
    // plain name and once with index 1.
    const auto wide = window(300);
    const auto narrow = window(100);
    const auto second = window(200);
    tesmo::test::TempDir media;
    ASSERT_TRUE(pravik::test::makeTone(media / "b.wav"));
    ASSERT_TRUE(pravik::test::makeTone(media / "a.wav", 0.5, 22050, 2));
    std::ofstream(media / "notes.txt") << "not media";
    // The list holds an empty piece, a text file and a bar at the end. None of them may add an
    // item, which the two lines of results confirm.
    Application a({"-TesmoFloat", "true", "-TesmoFiles",
                   text(media / "b.wav") + "||" + text(media / "notes.txt") + "|" + text(media / "a.wav") + "|"});
    fs::create_directories(a.out);
    // Old results in the folder must be replaced, not added to.
    std::ofstream(a.out / "results.txt") << "earlier run";
    ASSERT_TRUE(a.run());

    // "2-queue-1.png" sorts first because a hyphen comes before a full stop.
    EXPECT_EQ(a.written(), QStringList({"2-queue-1.png", "2-queue.png", "results.txt"}));
    // The lines follow the queue's order, not that of the arguments, in which b.wav came first.
    // There is no total line without processing, and no line break at the end.
    EXPECT_EQ(a.results(), "a.wav: ready -> -  0.00 s\nb.wav: ready -> -  0.00 s");
    EXPECT_EQ(a.settingsOpened, 0);
    EXPECT_EQ(a.services->activations, 1);
    EXPECT_TRUE(wide->flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(SnapshotAutomationTest, AProcessingRunInWhichEveryFileFailsSkipsTheComparison) {
    const auto wide = window(300);
    tesmo::test::TempDir media;
    ASSERT_TRUE(pravik::test::makeTone(media / "a.wav"));
    // The folder of models is empty, so the one file is sure to fail.
    Application a({"-TesmoFiles", text(media / "a.wav"), "-TesmoProcess", "true"});
    ASSERT_TRUE(a.run());

    // With no finished item to open, the pictures end at step 4.
    EXPECT_EQ(a.written(), QStringList({"2-queue.png", "3-running.png", "4-finished.png", "results.txt"}));
    const QStringList lines = a.results().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    // Times differ from run to run, so patterns check the form alone: one decimal for the total
    // and two for an item. The message must not be empty, but its wording is left open.
    EXPECT_TRUE(QRegularExpression(R"(^total \d+\.\d s$)").match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^a\.wav: failed\(".+"\) -> -  \d+\.\d\d s$)").match(lines[1]).hasMatch())
        << lines[1].toStdString();
    EXPECT_FALSE(a.queue().isRunning());
}

}  // namespace
