/*
 * Opens the CompareView QML component in a window, sends it keys and mouse events, and checks what
 * it shows and what it tells its player. Compared prepares a queue with one finished item, and its
 * open() makes the view, which creates an ABPlayer on two fake ports, the original first and the
 * result second. The tests find QML items by object name, read their properties and move the
 * fakes' time by hand, so playback needs no sound and no waiting. Compared must exist before the
 * view and outlive it.
 */
#include "ABPlayer.hpp"
#include "ABPlayerFakes.hpp"
#include "AppTestSupport.hpp"
#include "QmlTestSupport.hpp"
#include "Theme.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace pravik {
namespace {

using test::FakePlayerPort;

// The tests on the picture depend on this width: with margins of 22 on both sides, 616 remain for
// the content.
const QSize viewSize(660, 520);

// A queue with one probed file; optionally finished with a result beside it.
struct Compared {
    // Stands first because the two paths below are built from its folder while the members are
    // initialised.
    test::QueueFixture f;
    test::FakePortFactory players;
    QueueItem* item = nullptr;
    std::filesystem::path source = f.dir / "Interview.wav";
    std::filesystem::path result = f.dir / "Interview (Enhanced).wav";

    // The files are real tones, because the queue probes the source. Failures throw, since ASSERT
    // macros return from the function and can't be used in a constructor; an exception fails the
    // test just as well. Nothing is processed: the state is simply set to done, and without a
    // result the item is done but has no output.
    explicit Compared(bool withResult = true, double seconds = 2.0) {
        if (!test::makeTone(source, seconds) || (withResult && !test::makeTone(result, seconds)))
            throw std::runtime_error("sox failed");
        f.queue->add({source});
        if (!test::waitUntil([&] { return test::allProbed(*f.queue); }))
            throw std::runtime_error("probing did not finish");
        // The queue owns the item, so this pointer holds only while the item stays queued.
        item = f.queue->items().front().get();
        item->setState(QueueItem::Done{});
        if (withResult)
            item->setOutput(result);
    }
    std::unique_ptr<test::QmlView> open() {
        auto view = std::make_unique<test::QmlView>(
            f, "CompareView", QVariantMap{{"item", QVariant::fromValue<QObject*>(item)}}, viewSize);
        // Key presses go to the item with the active focus, so without this call the key tests
        // would depend on who happened to have it.
        view->root()->forceActiveFocus();
        return view;
    }
    // The ports are known by the order of their creation. Using at() makes a missing port throw
    // instead of reading past the end, which matters when no player was made.
    FakePlayerPort* original() const { return players.made.at(0); }
    FakePlayerPort* enhanced() const { return players.made.at(1); }
};

// Gives null when the view has no player, as without a result or while it is hidden.
ABPlayer* playerOf(const test::QmlView& view) { return view.root()->property("player").value<ABPlayer*>(); }

// The marker tells an item that doesn't exist from one whose text is empty.
QString textOf(const test::QmlView& view, const QString& name) {
    auto* item = view.find<QQuickItem>(name);
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// Visibility in Qt Quick includes the parents, so an item inside a hidden group counts as hidden.
// So does a name that isn't found.
bool shown(const test::QmlView& view, const QString& name) {
    auto* item = view.find<QQuickItem>(name);
    return item && item->isVisible();
}

// Scene coordinates are what the mouse functions expect as a position in the window.
QPoint centreOf(const QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

TEST(CompareView, OpensAFinishedItemPausedAtZeroListeningToTheResult) {
    Compared c;
    auto view = c.open();
    auto* player = playerOf(*view);
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(c.players.made.size(), 2u);
    EXPECT_EQ(c.original()->url, QUrl::fromLocalFile(QString::fromStdString(c.source.string())));
    EXPECT_EQ(c.enhanced()->url, QUrl::fromLocalFile(QString::fromStdString(c.result.string())));
    EXPECT_NEAR(player->duration(), 2.0, 0.01);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(player->listeningToEnhanced());
    // Both ports are open at once, and muting decides which of them is heard.
    EXPECT_TRUE(c.original()->isMuted());
    EXPECT_FALSE(c.enhanced()->isMuted());

    EXPECT_EQ(textOf(*view, "sourceName"), "Interview.wav");
    EXPECT_EQ(textOf(*view, "resultName"), "Interview (Enhanced).wav");
    EXPECT_EQ(textOf(*view, "timeText"), "0:00 / 0:02");
    for (const char* name : {"header", "lanes", "originalLane", "enhancedLane", "controls", "playButton", "picker",
                             "showButton", "hint"})
        EXPECT_TRUE(shown(*view, name)) << name;
    EXPECT_FALSE(shown(*view, "videoFrame")) << "an audio file has no picture";
    EXPECT_FALSE(view->find<QQuickItem>("originalLane")->property("active").toBool());
    EXPECT_TRUE(view->find<QQuickItem>("enhancedLane")->property("active").toBool());
    // Index 0 of the picker is the original and 1 the result.
    EXPECT_EQ(view->find<QQuickItem>("picker")->property("currentIndex").toInt(), 1);
    EXPECT_EQ(textOf(*view, "hint"),
              "Space plays or pauses. A and B switch between the original and the enhanced version.");
}

TEST(CompareView, TheLanesDrawTheSourceAndTheResultLevels) {
    Compared c;
    // One flat level for all bins, given before the view opens, is enough to tell the result's
    // levels from none.
    c.item->setEnhancedPeaks(std::vector<float>(QueueModel::waveformBins, 0.1f));
    auto view = c.open();
    auto* original = view->find<QQuickItem>("originalLaneWaveform");
    auto* enhanced = view->find<QQuickItem>("enhancedLaneWaveform");
    ASSERT_TRUE(original && enhanced);
    // Both lanes receive the source's levels as peaks, in full resolution; the number of bars is
    // separate from the number of bins.
    for (auto* wave : {original, enhanced}) {
        EXPECT_EQ(wave->property("bars").toInt(), 120);
        EXPECT_FALSE(wave->property("dimmed").toBool());
        EXPECT_EQ(wave->property("peaks").toList().size(), QueueModel::waveformBins);
        EXPECT_EQ(wave->height(), 54);
    }
    // What sets the lanes apart: the first has no result levels and a progress of 0, the second
    // has them and a progress of 1. The lane that isn't heard is faded by its opacity, not by the
    // dimmed property, which is false for both.
    EXPECT_EQ(original->property("progress").toDouble(), 0);
    EXPECT_FALSE(original->property("enhanced").isValid());
    EXPECT_EQ(enhanced->property("progress").toDouble(), 1.0);
    EXPECT_EQ(enhanced->property("enhanced").toList().size(), QueueModel::waveformBins);
    EXPECT_DOUBLE_EQ(original->opacity(), 0.45);
    EXPECT_DOUBLE_EQ(enhanced->opacity(), 1.0);

    // The pills and the hint use the text colour's fourth and third levels;
    // the active pill is filled with the accent.
    const QColor text = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    // The colour belongs to the pill's background item, not to the pill itself.
    auto fillOf = [&](const char* pill) {
        return view->find<QQuickItem>(pill)->property("background").value<QQuickItem*>()->property("color").value<QColor>();
    };
    // Comparing rgba values rounds both sides to 8 bits, so an alpha of 0.26 is 66 of 255 and tiny
    // floating-point differences don't count.
    auto level = [&](double alpha) {
        QColor c = text;
        c.setAlphaF(float(alpha));
        return c.rgba();
    };
    EXPECT_EQ(fillOf("originalLanePill").rgba(), level(0.1));
    EXPECT_EQ(fillOf("enhancedLanePill"), ui::Theme::accent());
    EXPECT_EQ(view->find<QQuickItem>("hint")->property("color").value<QColor>().rgba(), level(0.26));

    // Without result levels the second lane falls back to the source's.
    c.item->setEnhancedPeaks(std::nullopt);
    // The view stays open during the change, so this also shows that the lane follows the item and
    // doesn't keep what it read at the start.
    EXPECT_FALSE(enhanced->property("enhanced").isValid());
}

TEST(CompareView, KeysPlayPauseAndSwitchBetweenAAndB) {
    Compared c;
    auto view = c.open();
    auto* player = playerOf(*view);
    ASSERT_NE(player, nullptr);
    auto* playButton = view->find<QQuickItem>("playButton");
    struct Step {
        Qt::Key key;
        bool playing, enhanced;
    };
    // Space toggles, but A and B select: the second A changes nothing. The last A is pressed while
    // paused and must switch without starting playback.
    for (const auto& step : {Step{Qt::Key_Space, true, true}, Step{Qt::Key_A, true, false},
                             Step{Qt::Key_A, true, false}, Step{Qt::Key_B, true, true},
                             Step{Qt::Key_Space, false, true}, Step{Qt::Key_A, false, false}}) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
        QTest::keyClick(&view->window(), step.key);
        EXPECT_EQ(player->isPlaying(), step.playing);
        // The two ports start and stop together whichever is heard, so switching needs no seek;
        // muting alone changes with A and B.
        EXPECT_EQ(c.enhanced()->isPlaying(), step.playing);
        EXPECT_EQ(c.original()->isPlaying(), step.playing);
        EXPECT_EQ(playButton->property("playing").toBool(), step.playing);
        EXPECT_EQ(player->listeningToEnhanced(), step.enhanced);
        EXPECT_EQ(c.enhanced()->isMuted(), !step.enhanced);
        EXPECT_EQ(c.original()->isMuted(), step.enhanced);
        EXPECT_EQ(view->find<QQuickItem>("picker")->property("currentIndex").toInt(), step.enhanced ? 1 : 0);
        EXPECT_EQ(view->find<QQuickItem>("enhancedLane")->property("active").toBool(), step.enhanced);
    }
    // Upper-case letters and commands are other keys.
    QTest::keyClick(&view->window(), Qt::Key_B, Qt::ShiftModifier);
    QTest::keyClick(&view->window(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_FALSE(player->listeningToEnhanced());
}

TEST(CompareView, PillsPickerAndPlayButtonDriveThePlayer) {
    Compared c;
    auto view = c.open();
    auto* player = playerOf(*view);
    ASSERT_NE(player, nullptr);
    struct Click {
        const char* target;
        bool playing, enhanced;
    };
    // The steps build on one another. Pills and picker choose the version and leave playback as it
    // is, so they are tried both paused and playing; the play button leaves the version alone.
    for (const auto& click : {Click{"originalLanePill", false, false}, Click{"enhancedLanePill", false, true},
                              Click{"pickOriginal", false, false}, Click{"playButton", true, false},
                              Click{"pickEnhanced", true, true}, Click{"playButton", false, true}}) {
        SCOPED_TRACE(click.target);
        auto* target = view->find<QQuickItem>(click.target);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(&view->window(), Qt::LeftButton, Qt::NoModifier, centreOf(target));
        EXPECT_EQ(player->isPlaying(), click.playing);
        EXPECT_EQ(player->listeningToEnhanced(), click.enhanced);
    }
    // Clicking kept the keys with the view.
    QTest::keyClick(&view->window(), Qt::Key_Space);
    EXPECT_TRUE(player->isPlaying());
}

TEST(CompareView, TheClockMovesTheTimeTextAndThePlayhead) {
    Compared c;
    auto view = c.open();
    auto* player = playerOf(*view);
    ASSERT_NE(player, nullptr);
    QTest::keyClick(&view->window(), Qt::Key_Space);
    // Both fakes are moved by the same amount, as two real players running side by side would be.
    c.original()->advance(1.2);
    c.enhanced()->advance(1.2);
    // Seconds are rounded: 1.2 reads 0:01 here, and 1.6 reads 0:02 further down.
    EXPECT_EQ(textOf(*view, "timeText"), "0:01 / 0:02");
    auto* area = view->find<QQuickItem>("enhancedLaneArea");
    auto* playhead = view->find<QQuickItem>("enhancedLanePlayhead");
    ASSERT_TRUE(area && playhead);
    // The playhead is 2 wide and centred on the time, hence the 1 taken off. In an area 500 wide,
    // 1.2 of 2 seconds is 300, so it would start at 299.
    EXPECT_NEAR(playhead->x(), area->width() * 1.2 / player->duration() - 1, 0.01);
    EXPECT_EQ(playhead->width(), 2);
    EXPECT_EQ(playhead->height(), 54);
    // Both lanes share one time axis: their playheads stand at one place.
    auto* originalArea = view->find<QQuickItem>("originalLaneArea");
    auto* originalPlayhead = view->find<QQuickItem>("originalLanePlayhead");
    // Compared in scene coordinates, because x() is relative to a parent and the lanes have
    // different ones.
    EXPECT_EQ(originalArea->mapToScene({0, 0}).x(), area->mapToScene({0, 0}).x());
    EXPECT_EQ(originalArea->width(), area->width());
    EXPECT_EQ(originalPlayhead->mapToScene({0, 0}).x(), playhead->mapToScene({0, 0}).x());
    // The time text keeps its width while its digits change.
    auto* time = view->find<QQuickItem>("timeText");
    const double timeWidth = time->width();
    c.original()->advance(0.4);
    c.enhanced()->advance(0.4);
    EXPECT_EQ(textOf(*view, "timeText"), "0:02 / 0:02");
    EXPECT_EQ(time->width(), timeWidth);

    // The result ends: playback stops with the playhead at the end.
    c.enhanced()->end = player->duration();
    c.enhanced()->advance(5);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(view->find<QQuickItem>("playButton")->property("playing").toBool());
    EXPECT_NEAR(playhead->x(), area->width() - 1, 0.01);
}

TEST(CompareView, DraggingInALaneSeeksBothPlayersAndKeepsPlaying) {
    Compared c;
    auto view = c.open();
    auto* player = playerOf(*view);
    ASSERT_NE(player, nullptr);
    auto* area = view->find<QQuickItem>("originalLaneArea");
    ASSERT_NE(area, nullptr);
    const double d = player->duration();
    // Turns a position along the lane into a point of the window, halfway down the lane. Values
    // below zero or beyond the width are allowed and land outside the lane.
    auto at = [&](double x) { return area->mapToScene(QPointF(x, area->height() / 2)).toPoint(); };

    QTest::keyClick(&view->window(), Qt::Key_Space);
    QTest::mousePress(&view->window(), Qt::LeftButton, Qt::NoModifier, at(area->width() / 4));
    // The press alone already seeks. The point is rounded to whole pixels, so the time may be off
    // by what one pixel stands for, d divided by the width.
    EXPECT_NEAR(player->time(), d / 4, d / area->width());
    // The ports must agree far more closely than that, since otherwise switching between them
    // would jump.
    EXPECT_NEAR(c.enhanced()->time, player->time(), 1e-9);
    EXPECT_NEAR(c.original()->time, player->time(), 1e-9);
    // While the button is held, the drag goes on outside the lane and the time is limited to the
    // range from 0 to d. That is why these two comparisons are exact.
    QTest::mouseMove(&view->window(), at(area->width() + 10));
    EXPECT_EQ(player->time(), d);
    QTest::mouseMove(&view->window(), at(-40));
    EXPECT_EQ(player->time(), 0);
    QTest::mouseMove(&view->window(), at(area->width() / 2));
    QTest::mouseRelease(&view->window(), Qt::LeftButton, Qt::NoModifier, at(area->width() / 2));
    EXPECT_NEAR(player->time(), d / 2, d / area->width());
    // Playback began before the drag and has to go on after it.
    EXPECT_TRUE(player->isPlaying());
}

TEST(CompareView, CloseAndEscapeDismiss) {
    // Both ways get a view of their own, so the single signal counted belongs to the one under
    // test.
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape);
        Compared c;
        auto view = c.open();
        // The spy has to be connected before the key or click. The signal is declared in QML and
        // has no C++ member to point to, so it is named by its text.
        QSignalSpy dismissed(view->root(), SIGNAL(dismissed()));
        if (escape)
            QTest::keyClick(&view->window(), Qt::Key_Escape);
        else
            QTest::mouseClick(&view->window(), Qt::LeftButton, Qt::NoModifier,
                              centreOf(view->find<QQuickItem>("closeButton")));
        EXPECT_EQ(dismissed.count(), 1);
    }
}

TEST(CompareView, TakesTheKeysWhenShownInsideAnotherFocusScope) {
    Compared c;
    // Declared after the queue fixture and before the host, so that destruction takes the host
    // first, then the engine, then the queue they use.
    QQmlEngine engine;
    // Must precede the loading of the component, which imports Pravik and uses CompareView.
    ui::install(engine, *c.f.queue, c.f.menus.get());
    QQmlComponent component(&engine);
    // As a sheet shows it: loaded on demand into a scope that never asks
    // for the focus, while something else in the window holds it.
    component.setData(R"(
        import QtQuick
        import Pravik
        Window {
            width: 700; height: 600; visible: true
            property var compared: null
            property alias view: loader.item
            Item { objectName: "other"; focus: true }
            FocusScope { Loader { id: loader; active: compared !== null; sourceComponent: CompareView { item: compared } } }
        })",
                      QUrl(QStringLiteral("qrc:/ui/CompareViewHost.qml")));
    std::unique_ptr<QObject> host(component.create());
    ASSERT_TRUE(host) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(host.get());
    ASSERT_NE(window, nullptr);
    // Setting the property activates the loader. Its component is inline and loads at once, so the
    // view can be read on the next line.
    host->setProperty("compared", QVariant::fromValue<QObject*>(c.item));
    auto* view = host->property("view").value<QQuickItem*>();
    ASSERT_NE(view, nullptr);
    // Unlike open(), nothing here forces the focus, and another item held it before. The view must
    // have claimed it by itself.
    EXPECT_TRUE(view->hasActiveFocus());
    QTest::keyClick(window, Qt::Key_Space);
    auto* player = view->property("player").value<ABPlayer*>();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->isPlaying());
}

TEST(CompareView, LeavingTheScreenClosesThePlayer) {
    Compared c;
    auto view = c.open();
    // A QPointer turns null when its object is deleted, which lets the test see the deletion
    // without touching a dead object.
    QPointer<ABPlayer> player = playerOf(*view);
    ASSERT_FALSE(player.isNull());
    QTest::keyClick(&view->window(), Qt::Key_Space);
    ASSERT_TRUE(c.enhanced()->isPlaying());
    // Hiding the root stands for the view leaving the screen.
    view->root()->setVisible(false);
    EXPECT_FALSE(c.enhanced()->isPlaying());
    EXPECT_FALSE(c.original()->isPlaying());
    // The player is let go but not yet deleted, so it can still be asked. That it no longer
    // observes shows it was closed, not merely paused.
    EXPECT_FALSE(player->isObserving());
    EXPECT_EQ(playerOf(*view), nullptr);
    // deleteLater takes effect when its event is delivered. No event loop runs here, so the
    // pending deletions are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(player.isNull());

    // Back on screen it starts afresh.
    view->root()->setVisible(true);
    ASSERT_NE(playerOf(*view), nullptr);
    // The factory's list still counts the first two ports; the new player adds two more. From now
    // on original() and enhanced() would refer to the old pair.
    EXPECT_EQ(c.players.made.size(), 4u);
    EXPECT_FALSE(playerOf(*view)->isPlaying());
}

TEST(CompareView, ShowInFinderRevealsTheResult) {
    Compared c;
    auto view = c.open();
    QTest::mouseClick(&view->window(), Qt::LeftButton, Qt::NoModifier, centreOf(view->find<QQuickItem>("showButton")));
    // The call is recorded instead of opening a file manager, and the list must hold the result
    // alone, not the source.
    ASSERT_EQ(c.f.services.revealed.size(), 1u);
    EXPECT_EQ(c.f.services.revealed[0], std::vector<std::filesystem::path>{c.result});
}

TEST(CompareView, WithoutAResultOnlyTheHeaderAndTheHintShow) {
    // The item is done but has no output, so there is nothing to compare.
    Compared c(false);
    auto view = c.open();
    EXPECT_EQ(playerOf(*view), nullptr);
    EXPECT_TRUE(shown(*view, "header"));
    EXPECT_TRUE(shown(*view, "hint"));
    EXPECT_EQ(textOf(*view, "sourceName"), "Interview.wav");
    EXPECT_EQ(textOf(*view, "resultName"), "");
    for (const char* name : {"lanes", "controls", "videoFrame"})
        EXPECT_FALSE(shown(*view, name)) << name;
    QSignalSpy dismissed(view->root(), SIGNAL(dismissed()));
    // The events are built by hand because keyClick doesn't tell whether a key was accepted. The
    // window passes them on to the item with the focus.
    for (auto key : {Qt::Key_Space, Qt::Key_A, Qt::Key_B}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QKeySequence(key).toString().toLower());
        QCoreApplication::sendEvent(&view->window(), &press);
        EXPECT_TRUE(press.isAccepted()) << "the view takes its keys also with nothing to play";
    }
    // Neither opening the view nor pressing its keys may create a player here.
    EXPECT_TRUE(c.players.made.empty());
    QTest::keyClick(&view->window(), Qt::Key_Escape);
    EXPECT_EQ(dismissed.count(), 1);
}

TEST(CompareView, ALongResultReadsItsDurationAndStartsOnB) {
    Compared c;
    // The info is copied, changed and set before the view opens. The files still last 2 seconds,
    // so the time shown must come from the item: 185.4 seconds are 3 minutes and 5.4 seconds,
    // which reads 3:05.
    auto info = *c.item->info();
    info.duration = 185.4;
    c.item->setInfo(info);
    auto view = c.open();
    EXPECT_EQ(textOf(*view, "timeText"), "0:00 / 3:05");
    EXPECT_TRUE(view->find<QQuickItem>("enhancedLane")->property("active").toBool());
    EXPECT_EQ(view->find<QQuickItem>("picker")->property("currentIndex").toInt(), 1);
    EXPECT_EQ(textOf(*view, "pickEnhanced"), QStringLiteral("B · Enhanced"));
    EXPECT_EQ(textOf(*view, "pickOriginal"), QStringLiteral("A · Original"));
}

// In a short window the picture gives up its height first, so the lanes,
// the transport row and the hint stay inside the sheet.
TEST(CompareView, APictureShrinksSoEverythingElseFits) {
    Compared c;
    // The file is still a sound file; a changed kind and size are enough to make the view lay out
    // a picture.
    auto info = *c.item->info();
    info.kind = tesmo::MediaInfo::Kind::video;
    info.videoSize = tesmo::MediaInfo::Size{1920, 1080};
    c.item->setInfo(info);
    auto view = c.open();
    auto* root = view->root();
    // The sheet gives the view the height the window leaves it.
    const double natural = root->implicitHeight();
    auto* frame = view->find<QQuickItem>("videoFrame");
    auto* hint = view->find<QQuickItem>("hint");
    // The picture has its full height at the natural size. With 100 and then 250 taken away, it
    // must absorb the loss, and 320 is more than either.
    for (const double height : {natural, natural - 100, natural - 250}) {
        root->setHeight(height);
        // Rendering a frame makes the pending layout happen, so the positions read below belong to
        // the new height.
        view->grab();
        SCOPED_TRACE(height);
        // The lower edge of the hint has to stay above the bottom margin of 22, with half a pixel
        // allowed for rounding.
        EXPECT_LE(hint->mapToItem(root, {0, hint->height()}).y(), height - 22 + 0.5);
        EXPECT_GE(frame->height(), 0);
        if (height == natural)
            EXPECT_EQ(frame->height(), 320);
        else
            EXPECT_LT(frame->height(), 320);
    }
}

TEST(CompareView, TheVideoAspectFollowsTheProbedSize) {
    Compared c;
    auto view = c.open();
    struct Case {
        QVariantMap info;
        double aspect;
    };
    const QVariantMap none;
    // An upright size gives a ratio below 1, here 0.5625. A height of 0 would mean a division by
    // zero, so it falls back to 16:9, as do a missing size and an empty map.
    for (const auto& [info, aspect] :
         {Case{{{"kind", "video"}, {"videoWidth", 1920}, {"videoHeight", 1080}}, 1920.0 / 1080.0},
          Case{{{"kind", "video"}, {"videoWidth", 720}, {"videoHeight", 1280}}, 720.0 / 1280.0},
          Case{{{"kind", "video"}, {"videoWidth", 1920}, {"videoHeight", 0}}, 16.0 / 9.0},
          Case{{{"kind", "video"}}, 16.0 / 9.0}, Case{none, 16.0 / 9.0}}) {
        QVariant value;
        // A function written in QML takes and returns QVariant when called from C++, so the map is
        // wrapped and the answer unwrapped.
        QMetaObject::invokeMethod(view->root(), "aspectOf", Q_RETURN_ARG(QVariant, value), Q_ARG(QVariant, info));
        EXPECT_DOUBLE_EQ(value.toDouble(), aspect);
    }
}

TEST(CompareView, AVideoShowsTheResultsPictureInABlackFrame) {
    test::QueueFixture f;
    test::FakePortFactory players;
    const auto source = f.dir / "Clip.mp4";
    const auto result = f.dir / "Clip (Enhanced).mp4";
    // Makes one second of test picture with a tone. The text ends with an opening quote, which the
    // calls below close after the file name.
    const std::string make = "ffmpeg -v quiet -y -f lavfi -i testsrc=size=320x180:rate=10:duration=1 -f lavfi -i "
                             "sine=duration=1 -shortest -c:v mpeg4 -c:a aac '";
    if (std::system((make + source.string() + "'").c_str()) != 0 ||
        std::system((make + result.string() + "'").c_str()) != 0)
        GTEST_SKIP() << "ffmpeg cannot make a video";
    f.queue->add({source});
    ASSERT_TRUE(test::waitUntil([&] { return test::allProbed(*f.queue); }));
    auto* item = f.queue->items().front().get();
    // The kind comes from probing a real file here, not from info set by hand.
    ASSERT_EQ(item->infoMap().value("kind").toString(), "video");
    item->setState(QueueItem::Done{});
    item->setOutput(result);
    test::QmlView view(f, "CompareView", {{"item", QVariant::fromValue<QObject*>(item)}}, viewSize);

    auto* frame = view.find<QQuickItem>("videoFrame");
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->width(), viewSize.width() - 2 * 22);
    // At 16:9, a width of 616 asks for a height of 346.5, so the limit of 320 applies.
    EXPECT_EQ(frame->height(), 320) << "16:9 across 616 would be taller than the frame allows";
    auto* surface = view.find<QQuickItem>("playerSurface");
    ASSERT_NE(surface, nullptr);
    // The picture keeps its shape and is 568.9 wide at that height, which leaves a band of about
    // 23 on either side.
    EXPECT_NEAR(surface->width(), 320 * 16.0 / 9.0, 0.5);
    ASSERT_EQ(players.made.size(), 2u);
    EXPECT_EQ(players.made[1]->videoOutput, surface) << "the picture is the result's";
    EXPECT_EQ(players.made[0]->videoOutput, nullptr);

    // The bands beside the picture are black.
    const QImage image = view.grab();
    // A point 10 in from the left edge lies well within that band.
    const QPointF band = frame->mapToScene(QPointF(10, frame->height() / 2));
    EXPECT_EQ(image.pixelColor(band.toPoint()), QColor(Qt::black));

    // A picture that fills the frame is rounded too: paint the frame red
    // with square corners to stand for it.
    frame->setProperty("color", QColor(Qt::red));
    frame->setProperty("radius", 0);
    const QImage filled = view.grab();
    auto colourAt = [&](double x, double y) { return filled.pixelColor(frame->mapToScene(QPointF(x, y)).toPoint()); };
    const double w = frame->width(), h = frame->height();
    const QColor background = view.root()->property("color").value<QColor>();
    // One pixel in from the corners, the sheet's background must show through.
    for (const QPointF corner : {QPointF(1, 1), QPointF(w - 2, 1), QPointF(1, h - 2), QPointF(w - 2, h - 2)})
        EXPECT_EQ(colourAt(corner.x(), corner.y()), background) << corner.x() << "," << corner.y();
    // Just inside the curve and halfway along the top and left edges the red must remain, so the
    // corners are cut and the edges aren't.
    for (const QPointF inside : {QPointF(14, 14), QPointF(w / 2, 1), QPointF(1, h / 2), QPointF(w - 15, h - 15)})
        EXPECT_EQ(colourAt(inside.x(), inside.y()), QColor(Qt::red)) << inside.x() << "," << inside.y();
}

}  // namespace
}  // namespace pravik
