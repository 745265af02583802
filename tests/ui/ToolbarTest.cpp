/*
 * Drives the bottom bar and the toolbar as real QML items over a live queue, then reads back their
 * properties, geometry and pixels. A test builds its QueueFixture first, adds tone files if it
 * needs them, and creates the views last, so the views are destroyed before the queue they show.
 * Changes come either from simulated clicks or from direct calls on the queue and its items. Text
 * and enabled states are read straight after a change, while probing, runs and fades need the
 * event loop and go through waitUntil.
 */
#include "AppTestSupport.hpp"
#include "Format.hpp"
#include "Theme.hpp"
#include "QmlTestSupport.hpp"

#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

using pravik::QueueItem;
using pravik::QueueModel;
using pravik::test::QmlView;
using pravik::test::QueueFixture;
using pravik::test::waitUntil;
using pravik::ui::Format;

namespace {

// Both widths match, but the heights differ. The layout test derives its expected positions from
// barSize, so a change here moves those numbers too.
constexpr QSize barSize{700, 54};
constexpr QSize toolbarSize{700, 48};

// A bar in its own window, the bar as wide as the window: a window resized
// before it is first shown does not pass its size on to a root item that
// has an implicit size of its own.
class BarView : public QmlView {
public:
    BarView(QueueFixture& f, const QString& name, QSize size, const QVariantMap& properties = {})
        : QmlView(f, name, properties, size) {
        // Runs after the base class has made the window and loaded the root item. The explicit
        // size overrides the root's implicit one, which would otherwise decide the width.
        root()->setSize(size);
    }
};

// A missing property gives an invalid QVariant and so an empty string, which makes a comparison
// fail with a readable message. The object itself must not be null.
QString text(QObject* object) { return object->property("text").toString(); }

// The summary line as it should read for the queue's present values.
QString expectedSummary(const QueueModel& queue, double totalSeconds) {
    // Meant for a queue that holds files: with none the bar shows "No files yet" instead of a
    // summary built from parts.
    const auto count = queue.items().size();
    // Only a count of exactly 1 takes the singular. The count and the total are there in every
    // state, so the list starts with these two.
    QStringList parts{(count == 1 ? QStringLiteral("%1 file") : QStringLiteral("%1 files")).arg(count),
                      QStringLiteral("%1 total").arg(Format::duration(totalSeconds))};
    // The estimate appears only while a run is on or could be started, and only if it is above
    // zero. A queue whose files are all done therefore shows no time left.
    if ((queue.isRunning() || queue.canStart()) && queue.remainingEstimate() > 0)
        parts << Format::timeEstimate(queue.remainingEstimate(), true);
    // Failed items alone leave this part out, as the "failed only" case below shows by also
    // expecting no clear button.
    if (queue.finishedCount() > 0)
        parts << QStringLiteral("Done: %1").arg(queue.finishedCount());
    // The separator belongs between parts, never at the ends, so joining a list keeps it right
    // however many optional parts were added.
    return parts.join(QStringLiteral(" · "));
}

// Clicks an item in the middle, once the window has laid it out.
void click(QmlView& view, QQuickItem* item) {
    // A fatal assertion returns from this helper only. The calling test carries on, so callers
    // assert afterwards on what the click should have changed.
    ASSERT_NE(item, nullptr);
    // Grabbing renders a frame, which forces pending layout. Without it the item could still have
    // its old position or a zero size, and the click would land elsewhere.
    view.grab();
    // The middle is worked out in the item's own coordinates and then mapped to the scene, so
    // nested parents and offsets are taken into account.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&view.window(), Qt::LeftButton, {}, centre.toPoint());
}

// An item without an accessibility interface yields an empty name, so the comparison in the test
// fails instead of dereferencing null.
QString accessibleName(QQuickItem* item) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    return face ? face->text(QAccessible::Name) : QString();
}

// A queue holding probed tones of the given lengths, all ready.
class QueueWithFiles {
public:
    // Keeps only a reference to the fixture, which must outlive this object. The constructor does
    // not return until probing is over, so tests can rely on known durations.
    explicit QueueWithFiles(QueueFixture& fixture, const std::vector<double>& seconds) : f(fixture) {
        std::vector<std::filesystem::path> paths;
        for (std::size_t i = 0; i < seconds.size(); ++i) {
            // The index goes into the name, so two tones of the same length are still two
            // different files.
            paths.push_back(f.dir / ("tone" + std::to_string(i) + ".wav"));
            EXPECT_TRUE(pravik::test::makeTone(paths.back(), seconds[i], 8000));
        }
        f.queue->add(paths);
        // Probing advances only while the event loop turns, and waitUntil turns it. A timeout is
        // recorded as a failure but does not stop the constructor.
        EXPECT_TRUE(waitUntil([&] { return pravik::test::allProbed(*f.queue); }));
    }
    // Looks the item up in the queue on each call, so an index shifts once earlier items are
    // removed. An index past the end throws rather than reading beyond the list.
    QueueItem& item(std::size_t index) const { return *f.queue->items().at(index); }

private:
    QueueFixture& f;
};

// Stopping is only a request, so this waits until the queue reports that it is idle. Tests that
// start a run by hand end with it, so that the fixture is not torn down in the middle of a run.
void finishRun(QueueFixture& f) {
    f.queue->stop();
    EXPECT_TRUE(waitUntil([&] { return !f.queue->isRunning(); }));
}

}  // namespace

TEST(BottomBar, EmptyQueue) {
    QueueFixture f;
    BarView view(f, "BottomBar", barSize);
    // The implicit height is read because the view has forced the actual one. It has to agree with
    // the height in barSize.
    EXPECT_EQ(view.root()->implicitHeight(), 54);
    EXPECT_EQ(text(view.find("summary")), "No files yet");
    EXPECT_EQ(text(view.find("destination")),
              QString::fromUtf8("Saved next to the originals, with “-enhanced” added to the name"));
    auto* clear = view.find("clearFinishedButton");
    // "present" says whether the button should be shown and changes at once; actual visibility
    // follows it with a delay. With an empty queue both are false from the start.
    EXPECT_FALSE(clear->property("present").toBool());
    EXPECT_FALSE(clear->isVisible());

    BarView toolbar(f, "KorvaneToolbar", toolbarSize);
    // With nothing to run, Start stays in place but is disabled. Stop takes its place only during
    // a run.
    EXPECT_TRUE(toolbar.find("startButton")->isVisible());
    EXPECT_FALSE(toolbar.find("startButton")->isEnabled());
    EXPECT_FALSE(toolbar.find("stopButton")->isVisible());
}

TEST(BottomBar, ItemsStillProbingCountWithNoDuration) {
    QueueFixture f;
    BarView view(f, "BottomBar", barSize);
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(f.dir / ("probe" + std::to_string(i) + ".wav"));
        ASSERT_TRUE(pravik::test::makeTone(paths.back(), 0.2, 8000));
    }
    // Probes finish only through the event loop, so the items are still
    // being probed here.
    f.queue->add(paths);
    // These are fatal checks because the next line indexes the list, and because the summary below
    // means nothing if the probes have already finished.
    ASSERT_EQ(f.queue->items().size(), 3u);
    ASSERT_TRUE(f.queue->items()[0]->isProbing());
    // An unprobed file counts towards the number of files but adds nothing to the total, so three
    // 0.2-second tones still read as a duration of 0.
    EXPECT_EQ(text(view.find("summary")), "3 files · " + Format::duration(0) + " total");
    // Lets the probes finish before the fixture and its files go away.
    EXPECT_TRUE(waitUntil([&] { return pravik::test::allProbed(*f.queue); }));
}

// What both bars show for each mix of item states while the queue is idle.
TEST(BottomBar, SummaryAndControlsByItemStates) {
    struct Case {
        const char* name;
        std::vector<QueueItem::State> states;
        bool canStart;
        bool clearShown;
    };
    const Case cases[] = {
        {"ready", {QueueItem::Ready{}, QueueItem::Ready{}}, true, false},
        {"one done, one ready", {QueueItem::Done{}, QueueItem::Ready{}}, true, true},
        {"all done", {QueueItem::Done{}, QueueItem::Done{}}, false, true},
        {"failed and done", {QueueItem::Failed{"broken"}, QueueItem::Done{}}, false, true},
        {"failed only", {QueueItem::Failed{"broken"}, QueueItem::Failed{"broken"}}, false, false},
    };
    QueueFixture f;
    // The lengths add up to 125 + 60.4 = 185.4 seconds, the total expected in each case below.
    // Item states change the other parts of the line but not this one.
    QueueWithFiles files(f, {125, 60.4});
    BarView bar(f, "BottomBar", barSize);
    BarView toolbar(f, "KorvaneToolbar", toolbarSize);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // States are set directly, without a run. Each case lists one state per file, so nothing
        // carries over from the case before.
        for (std::size_t i = 0; i < c.states.size(); ++i)
            files.item(i).setState(c.states[i]);
        // Read without turning the event loop: the text property holds the new line as soon as the
        // states change, even if the display is still animating.
        const QString summary = text(bar.find("summary"));
        EXPECT_EQ(summary, expectedSummary(*f.queue, 185.4));
        // Checks the start of the line against a literal as well, so a mistake shared by the bar
        // and expectedSummary would still show.
        EXPECT_TRUE(summary.startsWith("2 files · " + Format::duration(185.4) + " total"));
        EXPECT_EQ(summary.contains("Done: "), f.queue->finishedCount() > 0);
        EXPECT_EQ(toolbar.find("startButton")->isEnabled(), c.canStart);
        EXPECT_TRUE(toolbar.find("startButton")->isVisible());
        EXPECT_FALSE(toolbar.find("stopButton")->isVisible());
        auto* clear = bar.find("clearFinishedButton");
        EXPECT_EQ(clear->property("present").toBool(), c.clearShown);
        // The button fades, so its visibility reaches the expected value some time after "present"
        // does. A plain check here would fail whenever a case flips it.
        EXPECT_TRUE(waitUntil([&] { return clear->isVisible() == c.clearShown; }));
    }
}

TEST(BottomBar, TimeLeftWhileReady) {
    QueueFixture f;
    QueueWithFiles files(f, {2});
    BarView bar(f, "BottomBar", barSize);
    // Without a positive estimate the bar would leave the third part out, and the comparison below
    // would fail for the wrong reason.
    ASSERT_GT(f.queue->remainingEstimate(), 0);
    EXPECT_EQ(text(bar.find("summary")), "1 file · " + Format::duration(2) + " total · " +
                                             Format::timeEstimate(f.queue->remainingEstimate(), true));
}

TEST(BottomBar, WhileRunningShowsStopAndHidesClearFinished) {
    QueueFixture f;
    QueueWithFiles files(f, {1, 1});
    // One file is done before the run, so Clear Finished has something to offer and the run has
    // only the second file left.
    files.item(0).setState(QueueItem::Done{});
    BarView bar(f, "BottomBar", barSize);
    BarView toolbar(f, "KorvaneToolbar", toolbarSize);
    auto* clear = bar.find("clearFinishedButton");
    // The button has to be fully in play before the run starts, otherwise its later disappearance
    // would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return clear->isVisible(); }));

    // The run reports back through the event loop only, so it runs here.
    f.queue->start();
    ASSERT_TRUE(f.queue->isRunning());
    EXPECT_FALSE(toolbar.find("startButton")->isVisible());
    auto* stop = toolbar.find("stopButton");
    // Start and Stop swap as soon as the queue reports running; no waiting is needed between
    // start() and these checks.
    EXPECT_TRUE(stop->isVisible());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_EQ(text(stop), "Stop");
    EXPECT_EQ(stop->property("tip").toString(),
              QString::fromUtf8("The file in progress won’t be saved. Finished files are not affected."));
    // Only "present" is checked, since the fade that ends in the button being invisible would need
    // the event loop, and that would let the run move on.
    EXPECT_FALSE(clear->property("present").toBool());
    // The total is 1 + 1 = 2 seconds: the finished file still counts towards it during a run.
    EXPECT_EQ(text(bar.find("summary")), expectedSummary(*f.queue, 2));
    EXPECT_TRUE(text(bar.find("summary")).endsWith(" · Done: 1"));

    finishRun(f);
    EXPECT_TRUE(toolbar.find("startButton")->isVisible());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_TRUE(clear->property("present").toBool());
    // Visible alone is already true at the beginning of the fade, so full opacity is required too
    // to show that the button has come back completely.
    EXPECT_TRUE(waitUntil([&] { return clear->isVisible() && clear->opacity() == 1; }));
}

TEST(Toolbar, StartRunsTheQueue) {
    QueueFixture f;
    QueueWithFiles files(f, {0.5, 0.5});
    BarView toolbar(f, "KorvaneToolbar", toolbarSize);
    auto* start = toolbar.find("startButton");
    EXPECT_EQ(text(start), "Start");
    ASSERT_TRUE(start->isEnabled());
    // Goes through the real button instead of calling start(), so the wiring from the toolbar to
    // the queue is part of the test.
    click(toolbar, start);
    EXPECT_TRUE(f.queue->isRunning());
    // No model is installed, so every file fails and the run ends.
    EXPECT_TRUE(waitUntil([&] { return !f.queue->isRunning(); }));
    EXPECT_EQ(files.item(0).stateName(), "failed");
    EXPECT_EQ(files.item(1).stateName(), "failed");
    EXPECT_TRUE(start->isVisible());
    // Failed files do not count as startable, so a run in which each file fails leaves Start
    // visible but disabled.
    EXPECT_FALSE(start->isEnabled());
}

TEST(Toolbar, StopEndsTheRunBeforeTheNextFile) {
    QueueFixture f;
    QueueWithFiles files(f, {0.5, 0.5});
    BarView toolbar(f, "KorvaneToolbar", toolbarSize);
    click(toolbar, toolbar.find("startButton"));
    ASSERT_TRUE(f.queue->isRunning());
    auto* stop = toolbar.find("stopButton");
    ASSERT_TRUE(stop->isVisible());
    // Stop is clicked right after the run begins, while the first file is still the one in hand.
    click(toolbar, stop);
    EXPECT_TRUE(waitUntil([&] { return !f.queue->isRunning(); }));
    // The second file was not begun and stays ready, which is also why Start is enabled again
    // below.
    EXPECT_EQ(files.item(1).stateName(), "ready");
    EXPECT_TRUE(toolbar.find("startButton")->isVisible());
    EXPECT_TRUE(toolbar.find("startButton")->isEnabled());
    EXPECT_FALSE(stop->isVisible());
}

TEST(BottomBar, ClearFinishedRemovesFinishedFiles) {
    QueueFixture f;
    QueueWithFiles files(f, {1, 1, 1});
    // The finished files sit on both sides of the one to keep, so removal has to work at the front
    // and at the end of the list.
    files.item(0).setState(QueueItem::Done{});
    files.item(2).setState(QueueItem::Done{});
    // Taken before the clearing, because the file's index changes from 1 to 0. Comparing addresses
    // afterwards shows that the very same item survived.
    QueueItem* kept = &files.item(1);
    BarView bar(f, "BottomBar", barSize);
    auto* clear = bar.find("clearFinishedButton");
    // The click needs a button that has finished fading in.
    ASSERT_TRUE(waitUntil([&] { return clear->opacity() == 1; }));
    EXPECT_EQ(text(clear), "Clear Finished");
    click(bar, clear);
    ASSERT_EQ(f.queue->items().size(), 1u);
    EXPECT_EQ(f.queue->items()[0].get(), kept);
    EXPECT_FALSE(clear->property("present").toBool());
    EXPECT_FALSE(text(bar.find("summary")).contains("Done"));
    // The button leaves with a fade, so it is still visible for a moment after "present" has
    // turned false.
    EXPECT_TRUE(waitUntil([&] { return !clear->isVisible(); }));
}

TEST(BottomBar, DestinationLine) {
    struct Case {
        QString destination;
        QString suffix;
        QString expected;
    };
    const Case cases[] = {
        {"", "-enhanced", QString::fromUtf8("Saved next to the originals, with “-enhanced” added to the name")},
        {"", "_clean", QString::fromUtf8("Saved next to the originals, with “_clean” added to the name")},
        {"/home/tester/Music/Clean", "-enhanced", "Saved to ~/Music/Clean"},
        {"/home/tester", "-enhanced", "Saved to ~"},
        {"/home/tester2/Out", "-enhanced", "Saved to /home/tester2/Out"},
        {"/srv/media/out", "-enhanced", "Saved to /srv/media/out"},
    };
    QueueFixture f;
    // The home folder is given with a trailing slash, while the cases have none after
    // "/home/tester". Both forms must match, and "/home/tester2" must not, so a bare prefix
    // comparison would not do.
    BarView bar(f, "BottomBar", barSize, {{"homeFolder", "/home/tester/"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // A destination replaces the whole sentence and the suffix is then not mentioned; only an
        // empty destination brings the suffix into the text.
        ASSERT_TRUE(f.queue->setSetting("destination", c.destination));
        ASSERT_TRUE(f.queue->setSetting("suffix", c.suffix));
        EXPECT_EQ(text(bar.find("destination")), c.expected);
    }
}

// Without a folder given, the bar takes the user's home folder from Format.
TEST(BottomBar, DestinationAbbreviatesTheUsersHomeFolder) {
    // A home folder of our own, so the result does not depend on where the
    // tests run; restored afterwards for the tests that follow.
    struct Restore {
        // The old value is recorded when the struct is created, before qputenv below changes it.
        // The separate flag tells an unset variable from an empty one.
        bool set = qEnvironmentVariableIsSet("HOME");
        QByteArray home = qgetenv("HOME");
        // Runs on any way out of the test, including a failed ASSERT. It is declared first and so
        // destroyed last, after the bar and the queue.
        ~Restore() { set ? qputenv("HOME", home) : qunsetenv("HOME"); }
    } restore;
    // Has to come before the bar is created, as the bar picks up its home folder from Format.
    qputenv("HOME", "/home/listener");
    ASSERT_EQ(Format::homeFolder(), "/home/listener");

    // Covers the folder itself, a path below it, a sibling that shares its beginning, and a path
    // that contains it further in. Only the first two are shortened to a tilde.
    const std::pair<QString, QString> cases[] = {
        {"/home/listener/Music/Clean", "Saved to ~/Music/Clean"},
        {"/home/listener", "Saved to ~"},
        {"/home/listeners/Out", "Saved to /home/listeners/Out"},
        {"/srv/home/listener", "Saved to /srv/home/listener"},
    };
    QueueFixture f;
    BarView bar(f, "BottomBar", barSize);
    EXPECT_EQ(bar.root()->property("homeFolder").toString(), "/home/listener");
    for (const auto& [destination, expected] : cases) {
        SCOPED_TRACE(expected.toStdString());
        ASSERT_TRUE(f.queue->setSetting("destination", destination));
        EXPECT_EQ(text(bar.find("destination")), expected);
    }
}

TEST(BottomBar, Layout) {
    QueueFixture f;
    QueueWithFiles files(f, {1});
    files.item(0).setState(QueueItem::Done{});
    BarView bar(f, "BottomBar", barSize);
    auto* clear = bar.find("clearFinishedButton");
    // The clear button must be fully shown, since its position is measured below.
    ASSERT_TRUE(waitUntil([&] { return clear->opacity() == 1; }));
    // Forces layout, so the mapped coordinates are final.
    bar.grab();
    auto* summary = bar.find("summary");
    auto* destination = bar.find("destination");
    EXPECT_EQ(summary->mapToScene({0, 0}).x(), 20);
    EXPECT_EQ(destination->mapToScene({0, 0}).x(), 20);
    // Distance from the bottom of the summary to the top of the destination line. Text heights can
    // be fractional, hence a tolerance instead of an exact match.
    EXPECT_NEAR(destination->mapToScene({0, 0}).y() - summary->mapToScene({0, summary->height()}).y(), 2, 0.01);
    // The right edge lies at 700 - 20 = 680, mirroring the left margin of 20 that the two text
    // lines keep.
    EXPECT_EQ(clear->mapToScene({clear->width(), 0}).x(), barSize.width() - 20);
    // Half of the bar's height of 54 is 27, so the button is centred vertically, give or take half
    // a pixel for rounding.
    EXPECT_NEAR(clear->mapToScene({0, clear->height() / 2}).y(), 27, 0.5);
    const QFont summaryFont = summary->property("font").value<QFont>();
    EXPECT_EQ(summaryFont.pixelSize(), 13);
    EXPECT_EQ(summaryFont.weight(), QFont::DemiBold);
    EXPECT_EQ(destination->property("font").value<QFont>().pixelSize(), 11);
    EXPECT_EQ(destination->property("elide").toInt(), 2);  // Text.ElideMiddle
}

// The file count takes the plural form of the interface language; a
// language without a translation shows English.
TEST(BottomBar, FileCountTakesThePluralFormOfTheLanguage) {
    QueueFixture f;
    struct Restore {
        QueueFixture& f;
        ~Restore() {
            // Removing the key and installing again puts back the language that applies without a
            // setting. Translations belong to the whole application and would otherwise leak into
            // later tests.
            f.settings.remove(pravik::AppLanguage::key);
            pravik::AppLanguage::install(f.services);
        }
    } restore{f};
    const struct {
        const char* language;
        int count;
        const char* text;
    } cases[] = {
        {"en", 1, "1 file"},  {"en", 2, "2 files"},   {"en", 0, "0 files"},
        {"de", 1, "1 Datei"}, {"de", 2, "2 Dateien"}, {"xx", 1, "1 file"},
    };
    for (const auto& c : cases) {
        // The setting is stored as a list even for a single language. It takes effect only through
        // the install call that follows.
        f.settings.setValue(pravik::AppLanguage::key, QStringList{c.language});
        pravik::AppLanguage::install(f.services);
        // Translating directly needs no bar. The "xx" case comes after the German ones, so it also
        // shows that a language installed earlier is dropped.
        EXPECT_EQ(QCoreApplication::translate("BottomBar", "%n file(s)", "", c.count), c.text) << c.language;
    }
}

TEST(BottomBar, SummaryRollsToTheNewText) {
    QueueFixture f;
    BarView bar(f, "BottomBar", barSize);
    auto* summary = bar.find("summary");
    ASSERT_TRUE(pravik::test::makeTone(f.dir / "a.wav", 0.2, 8000));
    f.queue->add(std::vector<std::filesystem::path>{f.dir / "a.wav"});
    // The queue changed on the line above and no event has been handled since, so the roll to the
    // new text cannot have finished yet.
    EXPECT_LT(summary->property("progress").toDouble(), 1);
    // Progress reaches exactly 1 at the end of the roll, so comparing for equality is enough.
    EXPECT_TRUE(waitUntil([&] { return summary->property("progress").toDouble() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return pravik::test::allProbed(*f.queue); }));
    EXPECT_TRUE(text(summary).startsWith("1 file · "));
}

TEST(Toolbar, ModelMenuLabelFollowsTheSetting) {
    QueueFixture f;
    const auto laughter = f.queue->processor().weightsURL(tesmo::ModelChoice::laughter);
    std::filesystem::create_directories(laughter.parent_path());
    // One zero byte stands for the weights, as nothing is enhanced here. The temporary stream
    // closes at the end of the statement, so the file is complete before the toolbar is built.
    std::ofstream(laughter).put('\0');
    BarView toolbar(f, "KorvaneToolbar", toolbarSize);
    auto* button = toolbar.find("modelMenuButton");
    EXPECT_EQ(text(button), "General Model");
    EXPECT_EQ(button->property("tip").toString(),
              QString::fromUtf8(
                  "The general model suits most recordings. “Keep Laughter” removes noise but keeps laughter."));
    // The label follows the setting even when it is changed from outside the toolbar, without a
    // click.
    ASSERT_TRUE(f.queue->setSetting("model", "laughter"));
    EXPECT_EQ(text(button), "Keep Laughter");
    ASSERT_TRUE(f.queue->setSetting("model", "general"));
    EXPECT_EQ(text(button), "General Model");
}

TEST(Toolbar, ModelMenuChoosesAndStores) {
    QueueFixture f;
    BarView toolbar(f, "KorvaneToolbar", toolbarSize);
    auto* button = toolbar.find("modelMenuButton");
    // Looked up as a plain QObject because a Qt Quick menu is a popup and not a QQuickItem, unlike
    // its entries.
    auto* menu = toolbar.find<QObject>("modelMenu");
    auto* general = toolbar.find("generalModelEntry");
    auto* laughter = toolbar.find("laughterModelEntry");
    ASSERT_TRUE(menu && general && laughter);
    EXPECT_EQ(menu->property("title").toString(), "Model");

    // Without the laughter weights its entry is there but cannot be chosen.
    click(toolbar, button);
    // "opened" turns true only after the opening transition, when the entries can be clicked at
    // their final places.
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    EXPECT_EQ(text(general), "General Model");
    EXPECT_EQ(text(laughter), "Keep Laughter");
    EXPECT_TRUE(general->property("checked").toBool());
    EXPECT_TRUE(general->isEnabled());
    EXPECT_FALSE(laughter->isEnabled());
    // Clicking the disabled entry must change neither the setting nor the check mark.
    click(toolbar, laughter);
    EXPECT_EQ(f.queue->settings().model, tesmo::ModelChoice::general);
    EXPECT_FALSE(laughter->property("checked").toBool());
    // Closed explicitly, and waited for, so that the next click on the button opens the menu
    // afresh and looks for the weights again.
    menu->setProperty("visible", false);
    ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));

    // Installed weights are seen the next time the menu opens.
    const auto weights = f.queue->processor().weightsURL(tesmo::ModelChoice::laughter);
    // The folder may not exist yet, and opening a stream does not create it.
    std::filesystem::create_directories(weights.parent_path());
    std::ofstream(weights).put('\0');
    click(toolbar, button);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    EXPECT_TRUE(laughter->isEnabled());
    click(toolbar, laughter);
    EXPECT_EQ(f.queue->settings().model, tesmo::ModelChoice::laughter);
    EXPECT_TRUE(laughter->property("checked").toBool());
    EXPECT_FALSE(general->property("checked").toBool());
    EXPECT_EQ(text(button), "Keep Laughter");
    // Stored at once: a queue made afresh from the same values reads it.
    EXPECT_EQ(QueueModel(f.services, f.models).settings().model, tesmo::ModelChoice::laughter);

    // The check mark keeps following the setting after a click.
    ASSERT_TRUE(f.queue->setSetting("model", "general"));
    // A click could replace a property binding with a fixed value. Changing the setting from
    // outside shows that the check marks are still bound to it.
    EXPECT_FALSE(laughter->property("checked").toBool());
    EXPECT_TRUE(general->property("checked").toBool());
}

TEST(Toolbar, SpeedPickerSegmentsChooseAndStore) {
    QueueFixture f;
    BarView toolbar(f, "KorvaneToolbar", toolbarSize);
    toolbar.grab();
    auto* picker = toolbar.find("speedPicker");
    auto* fast = toolbar.find("speedFast");
    auto* quality = toolbar.find("speedHighQuality");
    ASSERT_TRUE(picker && fast && quality);
    EXPECT_EQ(accessibleName(picker), "Speed");
    EXPECT_EQ(text(fast), "Fast");
    EXPECT_EQ(text(quality), "High Quality");
    EXPECT_LT(fast->mapToScene({0, 0}).x(), quality->mapToScene({0, 0}).x());
    EXPECT_EQ(fast->property("tip").toString(),
              QString::fromUtf8("10-second segments: about 1.7× faster on long files."));
    EXPECT_EQ(quality->property("tip").toString(),
              "5-second segments overlapping by half, like the official chunked inference.");

    struct Step {
        QQuickItem* segment;
        tesmo::SpeedChoice stored;
    };
    // Goes to High Quality, to Fast and back again, so the choice is tried in both directions.
    for (const auto& step : {Step{quality, tesmo::SpeedChoice::standard}, Step{fast, tesmo::SpeedChoice::fast},
                             Step{quality, tesmo::SpeedChoice::standard}}) {
        click(toolbar, step.segment);
        EXPECT_EQ(f.queue->settings().speed, step.stored);
        // A second queue built from the same services sees only what was stored, so this fails if
        // the choice lives in the first queue's memory alone.
        EXPECT_EQ(QueueModel(f.services, f.models).settings().speed, step.stored);
        EXPECT_EQ(fast->property("checked").toBool(), step.segment == fast);
        EXPECT_EQ(quality->property("checked").toBool(), step.segment == quality);
        // The chosen segment, and only it, is filled with the accent.
        const QImage image = toolbar.grab();
        const QColor accent = pravik::ui::Theme::accent();
        for (QQuickItem* segment : {fast, quality}) {
            // Samples 4 units in from the left edge at half height, a spot that must show the fill
            // and not the label. The scene position is used as a pixel position, so the image
            // needs one pixel per unit.
            const QPoint inside = segment->mapToScene({4, segment->height() / 2}).toPoint();
            // Compares two truths: the accent colour has to be there for the chosen segment and
            // absent for the other.
            EXPECT_EQ(image.pixelColor(inside) == accent, segment == step.segment) << text(segment).toStdString();
        }
    }
}

TEST(Toolbar, PickersStayEnabledWhileRunning) {
    QueueFixture f;
    QueueWithFiles files(f, {0.5});
    BarView toolbar(f, "KorvaneToolbar", toolbarSize);
    f.queue->start();
    ASSERT_TRUE(f.queue->isRunning());
    EXPECT_TRUE(toolbar.find("modelMenuButton")->isEnabled());
    EXPECT_TRUE(toolbar.find("speedFast")->isEnabled());
    EXPECT_TRUE(toolbar.find("speedHighQuality")->isEnabled());
    // Ends the run before the fixture goes away.
    finishRun(f);
}

TEST(Toolbar, AccessibleNames) {
    QueueFixture f;
    BarView toolbar(f, "KorvaneToolbar", toolbarSize);
    BarView bar(f, "BottomBar", barSize);
    EXPECT_EQ(accessibleName(toolbar.find("modelMenuButton")), "General Model");
    EXPECT_EQ(accessibleName(toolbar.find("startButton")), "Start");
    EXPECT_EQ(accessibleName(toolbar.find("speedFast")), "Fast");
    // The summary's accessible name is the text it shows, here that of an empty queue.
    EXPECT_EQ(accessibleName(bar.find("summary")), "No files yet");
}
