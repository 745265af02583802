/*
 * Loads the FileCard, AddCard and ImageView components into a window and checks what a user would
 * see or trigger: item visibility, texts, colours, mouse clicks, menu entries and accessibility.
 * The FileCard tests set up a QueueItem, build a card over it with cardView or a QmlView, then
 * change the item or move the mouse and read the result back by object name or from grabbed
 * pixels. The card borrows a raw item pointer, so the item has to outlive the view. Where a
 * property animates, the tests poll with waitUntil instead of reading it at once. QueueFixture
 * supplies the queue, the folder for paths, and recorders for calls to the file manager and file
 * panel.
 */
#include "QmlTestSupport.hpp"

#include "AppTestSupport.hpp"
#include "Format.hpp"
#include "ImageView.hpp"
#include "Theme.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCursor>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <optional>

namespace {

using pravik::QueueItem;
using pravik::test::QmlView;
using pravik::test::QueueFixture;
using pravik::test::waitUntil;
using pravik::ui::Format;
using pravik::ui::Theme;

// Mouse positions in the FileCard tests are fixed numbers that assume this size: (60, 150) lies
// inside the card, while (400, 400) is outside the window.
constexpr QSize cardSize{220, 200};

// These values come back in the expected texts: 95 seconds, 48000 Hz and 2 channels form the
// detail line of a ready card, so a change here shows up there.
tesmo::MediaInfo audioInfo(const std::filesystem::path& url) {
    tesmo::MediaInfo info;
    info.url = url;
    info.kind = tesmo::MediaInfo::Kind::audio;
    info.duration = 95;
    info.sampleRate = 48000;
    info.channels = 2;
    info.codec = "PCM";
    info.isLossless = true;
    info.bitsPerSample = 16;
    return info;
}

// An item the queue does not hold, for what the card shows; the queue's
// operations are exercised with queued items below.
std::unique_ptr<QueueItem> looseItem(QueueFixture& f, const std::string& name = "talk.wav", bool probed = true) {
    // Only the path is made here and no file is written to it, so a loose item suits tests that
    // set info and state by hand.
    auto item = std::make_unique<QueueItem>(f.dir / name);
    // With probed false the item keeps the state it was constructed with, which the card shows as
    // still being read.
    if (probed) {
        item->setInfo(audioInfo(item->url()));
        item->setState(QueueItem::Ready{});
    }
    return item;
}

// Writes a real tone file and lets the queue probe it. The returned pointer is borrowed from the
// queue, so a test that removes the item must first copy the queue's smart pointer to keep it
// alive.
QueueItem* queuedItem(QueueFixture& f, const std::string& name = "tone.wav") {
    const auto path = f.dir / name;
    EXPECT_TRUE(pravik::test::makeTone(path));
    f.queue->add(std::vector{path});
    EXPECT_TRUE(waitUntil([&] { return pravik::test::allProbed(*f.queue); }));
    // Taking the last item relies on add putting the new one at the end, which matters when a test
    // queues two files.
    return f.queue->items().back().get();
}

QmlView cardView(QueueFixture& f, QueueItem* item, bool selected = false) {
    // The pointer starts away from the window, so nothing is hovered until
    // a test moves it there.
    QCursor::setPos(-1000, -1000);
    // The property takes a QObject pointer, hence the explicit type in the variant. Declare the
    // item before the view in a test, so that the view is destroyed first.
    return QmlView(f, "FileCard",
                   {{"item", QVariant::fromValue<QObject*>(item)}, {"isSelected", selected}}, cardSize);
}

// An item that is not found counts as hidden. Visibility includes the parents' visibility but not
// opacity, so an item that is fading out can still count as shown.
bool shown(const QmlView& view, const char* name) {
    auto* found = view.find(QString::fromLatin1(name));
    return found && found->isVisible();
}

// Searches plain QObjects, so it also reaches named children that are not visual items. The marker
// text makes a wrong object name readable in a failure message, where an empty string could pass
// for an empty label.
QString text(const QmlView& view, const char* name) {
    auto* found = view.root()->findChild<QObject*>(QString::fromLatin1(name));
    return found ? found->property("text").toString() : QStringLiteral("<missing>");
}

// Maps through the scene because the item may be nested, and QTest expects positions relative to
// the window.
QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

void hover(QmlView& view, QPoint at) {
    QTest::mouseMove(&view.window(), at);
    // Lets the move and the hover changes it causes take effect before the caller checks them.
    QCoreApplication::processEvents();
}

// Compares channel by channel, alpha included, with the tolerance inclusive: at 12, a red of 250
// matches 238 but not 237.
bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Blends `over` at its alpha onto an opaque `under`.
QColor composite(QColor over, QColor under) {
    // For example, black with alpha 115 over a grey of 250 has a = 0.451, giving 250 * 0.549, or
    // about 137 per channel. The result is opaque.
    const double a = over.alphaF();
    return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a), over.greenF() * a + under.greenF() * (1 - a),
                            over.blueF() * a + under.blueF() * (1 - a));
}

QString joined(const QStringList& parts) { return parts.join(QStringLiteral(" · ")); }

TEST(FileCardTest, ShowsPreviewPartsByState) {
    QueueFixture f;
    struct Case {
        const char* name;
        std::function<void(QueueItem&)> prepare;
        // The flags name the parts expected to be visible, in the order of the checks in the loop
        // below.
        bool badge, spinner, ring, warning, check;
    };
    // The failed probe sets no media info, which is why it expects no badge, while the other
    // states past probing do set it.
    const Case cases[] = {
        {"probing", [](QueueItem&) {}, false, true, false, false, false},
        {"ready", [](QueueItem& i) { i.setInfo(audioInfo(i.url())); i.setState(QueueItem::Ready{}); },
         true, false, false, false, false},
        {"processing", [](QueueItem& i) {
             i.setInfo(audioInfo(i.url()));
             i.setState(QueueItem::Processing{tesmo::Stage::enhancing, 0.5});
         }, true, false, true, false, false},
        {"failed probe", [](QueueItem& i) { i.setState(QueueItem::Failed{"Unsupported file"}); },
         false, false, false, true, false},
        {"done", [](QueueItem& i) { i.setInfo(audioInfo(i.url())); i.setState(QueueItem::Done{}); },
         true, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts unprobed so that prepare alone decides the info and the state.
        auto item = looseItem(f, "talk.wav", false);
        c.prepare(*item);
        auto view = cardView(f, item.get());
        EXPECT_EQ(shown(view, "badge"), c.badge);
        EXPECT_EQ(shown(view, "probingSpinner"), c.spinner);
        EXPECT_EQ(shown(view, "progressStatus"), c.ring);
        EXPECT_EQ(shown(view, "failedSign"), c.warning);
        EXPECT_EQ(shown(view, "doneBadge"), c.check);
        if (c.badge) {
            // The badge follows the file extension, not the codec, which audioInfo sets to PCM.
            // The film symbol is left for video.
            EXPECT_EQ(text(view, "badgeText"), "WAV");
            EXPECT_FALSE(shown(view, "badgeFilm"));
        }
        EXPECT_EQ(text(view, "name"), "talk.wav");
        // Read without waiting, because a card created over a processing item has to start at its
        // final opacity and not fade to it.
        EXPECT_DOUBLE_EQ(view.find("waveform")->opacity(), c.ring ? 0.55 : 1.0);
        EXPECT_DOUBLE_EQ(view.find("waveform")->property("progress").toDouble(), item->overallProgress());
        EXPECT_EQ(view.find("waveform")->property("bars").toInt(), 46);
    }
}

TEST(FileCardTest, RingShowsWholePercentAndStageName) {
    QueueFixture f;
    struct Case {
        tesmo::Stage stage;
        double fraction;
        const char* percent;
        const char* stageName;
    };
    // The ring shows progress over the whole run, not within a stage: loading the model counts for
    // nothing even at 0.7, the end of reading is 5 percent, and half of enhancing is 50.
    const Case cases[] = {
        {tesmo::Stage::loadingModel, 0.7, "0", "Loading model"},
        {tesmo::Stage::reading, 1, "5", "Reading"},
        {tesmo::Stage::enhancing, 0.5, "50", "Enhancing"},
        {tesmo::Stage::saving, 1, "100", "Saving"},
    };
    auto item = looseItem(f);
    // The card is built once, and the loop then changes the state beneath it, so this also checks
    // that the labels follow the item.
    item->setState(QueueItem::Processing{tesmo::Stage::enhancing, 0.1});
    auto view = cardView(f, item.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stageName);
        item->setState(QueueItem::Processing{c.stage, c.fraction});
        EXPECT_EQ(text(view, "percentage"), c.percent);
        EXPECT_EQ(text(view, "stageName"), c.stageName);
        EXPECT_DOUBLE_EQ(view.find("progressRing")->property("fraction").toDouble(), item->overallProgress());
        EXPECT_DOUBLE_EQ(view.find("progressRing")->property("lineWidth").toDouble(), 4);
    }
    // The waveform steps back while the file is worked on.
    EXPECT_TRUE(waitUntil([&] { return std::abs(view.find("waveform")->opacity() - 0.55) < 1e-6; }));
}

TEST(FileCardTest, DetailAndHelpTextFollowTheState) {
    QueueFixture f;
    auto item = looseItem(f, "talk.wav", false);
    auto view = cardView(f, item.get());
    const QString path = item->urlString();
    const QColor orange("#FF9500");
    // Read anew on each call, since the colour changes with the state.
    auto detailColour = [&] { return view.find("detail")->property("color").value<QColor>(); };

    // No info has been set yet, so the card has nothing to describe but the reading itself.
    EXPECT_EQ(text(view, "detail"), "Reading…");
    EXPECT_EQ(text(view, "helpTip"), path);

    item->setInfo(audioInfo(item->url()));
    item->setState(QueueItem::Ready{});
    // The expected texts are built from the queue's own estimate, so the test checks how the card
    // presents the time and not how long it is.
    const auto estimate = f.queue->estimate(*item);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(text(view, "detail"), joined({Format::rate(48000), Format::channels(2), Format::duration(95),
                                            Format::timeEstimate(*estimate, false)}));
    EXPECT_EQ(text(view, "helpTip"), path);
    EXPECT_NE(detailColour(), orange);

    item->setState(QueueItem::Processing{tesmo::Stage::enhancing, 0.5});
    // The remaining time is the full estimate scaled by the share still to do. Enhancing at 0.5 is
    // 50 percent overall, so about half the estimate is left.
    EXPECT_EQ(text(view, "detail"), Format::timeEstimate(*estimate * (1 - item->overallProgress()), true));
    EXPECT_EQ(text(view, "helpTip"), path);

    // The message takes over both the detail line and the help text, replacing the path.
    item->setState(QueueItem::Failed{"The file could not be read."});
    EXPECT_EQ(text(view, "detail"), "The file could not be read.");
    EXPECT_EQ(text(view, "helpTip"), "The file could not be read.");
    EXPECT_EQ(detailColour(), orange);

    item->setOutput(f.dir / "talk enhanced.wav");
    item->setOutputLabel(QStringLiteral("WAV · 48 kHz"));
    item->setElapsed(0.3);
    item->setState(QueueItem::Done{});
    // The 0.3 seconds appear as 1, because the elapsed time has a lower limit of one second.
    EXPECT_EQ(text(view, "detail"), "Done · WAV · 48 kHz · Took " + Format::components(1, "s"));
    EXPECT_EQ(text(view, "helpTip"), "Double-click to compare: " + item->outputString());
    // The card was orange just before, so this checks that the warning colour is dropped again.
    EXPECT_NE(detailColour(), orange);
}

TEST(FileCardTest, DonePhraseOmitsMissingLabelAndRoundsElapsedTime) {
    QueueFixture f;
    struct Case {
        double elapsed;
        double seconds;
        const char* units;
    };
    // The unit is chosen from the unrounded time: 59.6 is under a minute and reads as 60 seconds,
    // while exactly 60 already uses minutes and seconds. Halves round up, so 12.5 becomes 13.
    const Case cases[] = {
        {0, 1, "s"}, {0.3, 1, "s"}, {12.5, 13, "s"}, {59.6, 60, "s"}, {60, 60, "ms"}, {125.4, 125, "ms"},
    };
    auto item = looseItem(f);
    item->setState(QueueItem::Done{});
    auto view = cardView(f, item.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        item->setElapsed(c.elapsed);
        EXPECT_EQ(text(view, "detail"), "Done · Took " + Format::components(c.seconds, c.units));
    }
    // Written out in full so that the wording from Format is checked too; the loop builds its
    // expected text with Format itself.
    item->setElapsed(59.6);
    EXPECT_EQ(text(view, "detail"), "Done · Took 60 sec");
    item->setElapsed(125.4);
    EXPECT_EQ(text(view, "detail"), "Done · Took 2 min, 5 sec");
}

// A detail line too long for a narrow card is cut after a whole word, and
// the pointer over it shows the whole line.
TEST(FileCardTest, ALongDetailIsCutAtAWordAndShownWholeOverTheLine) {
    QueueFixture f;
    auto item = looseItem(f);
    item->setOutput(f.dir / "talk enhanced.wav");
    item->setOutputLabel(QStringLiteral("WAV · 24-bit"));
    item->setElapsed(185);
    item->setState(QueueItem::Done{});
    QCursor::setPos(-1000, -1000);
    // Built directly because cardView fixes the size, and the detail has to be too long for this
    // narrower card.
    QmlView view(f, "FileCard", {{"item", QVariant::fromValue<QObject*>(item.get())}}, QSize(170, 200));
    view.root()->setWidth(170);
    // The text property keeps the full string even when the line is cut, so it serves as the
    // reference below.
    const QString whole = text(view, "detail");
    auto* line = view.find("detail");
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->property("elided").toBool());
    QString shown;
    // The line holds more than one label, so the cut text is taken from the one that is visible
    // and more than half opaque.
    for (auto* label : line->findChildren<QQuickItem*>())
        if (label->isVisible() && label->opacity() > 0.5)
            shown = label->property("text").toString();
    ASSERT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    const QString kept = shown.chopped(1);
    EXPECT_TRUE(whole.startsWith(kept));
    // Since kept is a prefix, its length is the index of the first dropped character. If "Done ·
    // WAV" is kept, index 10 of the whole line must be the space after it.
    EXPECT_EQ(whole.at(kept.size()), u' ') << "cut inside a word: " << shown.toStdString();

    // The name is hovered first to show that the whole line replaces the usual help only over the
    // detail itself.
    hover(view, centre(view.find("name")));
    EXPECT_EQ(text(view, "helpTip"), "Double-click to compare: " + item->outputString());
    hover(view, centre(line));
    EXPECT_EQ(text(view, "helpTip"), whole);
}

TEST(FileCardTest, ThumbnailDarkensThePreviewAndWhitensTheBadge) {
    QueueFixture f;
    auto item = looseItem(f, "clip.mov");
    // Starts from the audio values and turns them into a video, as the card needs the kind to show
    // the film symbol.
    auto info = audioInfo(item->url());
    info.kind = tesmo::MediaInfo::Kind::video;
    info.videoSize = tesmo::MediaInfo::Size{64, 32};
    item->setInfo(info);
    auto view = cardView(f, item.get());
    EXPECT_FALSE(view.find("waveform")->property("dimmed").toBool());
    EXPECT_TRUE(near(view.find("badgeText")->property("color").value<QColor>(), Theme::secondary(), 1));

    QImage frame(64, 32, QImage::Format_RGB32);
    // One flat colour means that scaling and cropping cannot affect the sampled pixel.
    frame.fill(QColor(250, 250, 250));
    item->setThumbnail(frame);
    EXPECT_TRUE(view.find("waveform")->property("dimmed").toBool());
    EXPECT_TRUE(shown(view, "badgeFilm"));
    EXPECT_EQ(text(view, "badgeText"), "MOV");
    EXPECT_TRUE(near(view.find("badgeText")->property("color").value<QColor>(), Qt::white, 0));

    // Black at 0.45 over the near-white frame, away from waveform and badge.
    auto* preview = view.find("preview");
    const QPoint spot = preview->mapToScene(QPointF(preview->width() - 40, 12)).toPoint();
    const QImage image = view.grab();
    // An alpha of 115 is 0.45 of 255, so a value near 137 is expected in each channel.
    EXPECT_TRUE(near(image.pixelColor(spot), composite(QColor(0, 0, 0, 115), QColor(250, 250, 250)), 6))
        << image.pixelColor(spot).name().toStdString();
}

TEST(FileCardTest, BorderShowsSelectionAndProcessing) {
    QueueFixture f;
    struct Case {
        const char* name;
        bool selected;
        bool processing;
        bool accentEdge;    // the outermost column of the border
        bool accentInside;  // the next column
        double width;
    };
    // The processing width of 1.5 still colours two whole columns, the same as a width of 2, so
    // the pixels alone cannot tell these cases apart.
    const Case cases[] = {
        {"plain", false, false, false, false, 1},
        {"processing", false, true, true, true, 1.5},
        {"selected", true, false, true, true, 2},
        {"selected while processing", true, true, true, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = looseItem(f);
        if (c.processing)
            item->setState(QueueItem::Processing{tesmo::Stage::enhancing, 0.5});
        auto view = cardView(f, item.get(), c.selected);
        // Half way down, the left edge is straight and clear of the rounded corners.
        const int y = view.root()->height() / 2;
        const QImage image = view.grab();
        const QColor edge = image.pixelColor(0, y), inside = image.pixelColor(1, y);
        EXPECT_EQ(near(edge, Theme::accent()), c.accentEdge) << edge.name().toStdString();
        EXPECT_EQ(near(inside, Theme::accent()), c.accentInside) << inside.name().toStdString();
        // The software renderer draws whole pixels only, so the widths are
        // read where the card sets them.
        EXPECT_DOUBLE_EQ(view.find("cardBackground")->property("border").value<QObject*>()->property("width").toDouble(),
                         c.width);
        // Column 5 lies inside even the widest border of 2, so it shows the fill.
        const QColor fill = image.pixelColor(5, y);
        const QColor accentTint = Theme::accent();
        // Selection tints the fill with the accent at 26 of 255, about a tenth, over the window
        // colour. Processing alone changes the border but not the fill.
        const QColor expectedFill = c.selected
            ? composite(QColor(accentTint.red(), accentTint.green(), accentTint.blue(), 26), Theme::window())
            : Theme::surface();
        EXPECT_TRUE(near(fill, expectedFill, 6)) << fill.name().toStdString();
    }
}

TEST(FileCardTest, RemoveButtonShowsOnHoverOnlyWhenNotProcessing) {
    QueueFixture f;
    QueueItem* item = queuedItem(f);
    // The click below makes the queue drop its pointer, and this copy keeps the item alive for the
    // card, which still refers to it.
    const auto keep = f.queue->items().back();
    auto view = cardView(f, item);
    auto* button = view.find("removeButton");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible());

    hover(view, QPoint(110, 150));
    EXPECT_TRUE(view.root()->property("hovering").toBool());
    EXPECT_TRUE(button->isVisible());

    item->setState(QueueItem::Processing{tesmo::Stage::reading, 0.5});
    // The pointer has not moved, so the state alone must hide the button. Hiding is polled because
    // it need not be immediate.
    EXPECT_TRUE(waitUntil([&] { return !button->isVisible(); }));

    item->setState(QueueItem::Ready{});
    EXPECT_TRUE(button->isVisible());
    // Waits for the fade to end, so the click meets a button that is fully shown.
    EXPECT_TRUE(waitUntil([&] { return button->opacity() == 1; }));
    QTest::mouseClick(&view.window(), Qt::LeftButton, {}, centre(button));
    EXPECT_TRUE(f.queue->items().empty());

    hover(view, QPoint(400, 400));
    EXPECT_FALSE(view.root()->property("hovering").toBool());
}

TEST(FileCardTest, ClicksSelectAndDoubleClickComparesOnlyWhenDone) {
    QueueFixture f;
    struct Case {
        const char* name;
        QueueItem::State state;
        bool compares;
    };
    const Case cases[] = {
        {"ready", QueueItem::Ready{}, false},
        {"failed", QueueItem::Failed{"Broken"}, false},
        {"done", QueueItem::Done{}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = looseItem(f);
        // The output is set in every case, which leaves the state as the only thing that decides
        // whether a double-click compares.
        item->setOutput(f.dir / "talk enhanced.wav");
        item->setState(c.state);
        auto view = cardView(f, item.get());
        // The signals are declared in QML and have no C++ member to point to, so the spies use the
        // string form of the signature.
        QSignalSpy selects(view.root(), SIGNAL(select()));
        QSignalSpy compares(view.root(), SIGNAL(compare(QVariant)));
        const QPoint onName(60, 150);
        QTest::mouseClick(&view.window(), Qt::LeftButton, {}, onName);
        EXPECT_EQ(selects.count(), 1);
        EXPECT_EQ(compares.count(), 0);
        QTest::mouseDClick(&view.window(), Qt::LeftButton, {}, onName);
        // A double-click contains ordinary clicks as well, so the test asks for at least the first
        // selection and no exact number.
        EXPECT_GE(selects.count(), 1);
        // Stops the test on a mismatch, because the next step reads the first recorded signal.
        ASSERT_EQ(compares.count(), c.compares ? 1 : 0);
        if (c.compares) {
            EXPECT_EQ(compares.front().front().value<QObject*>(), item.get());
        }
    }
}

TEST(FileCardTest, CompareButtonShowsOnHoverForFinishedItems) {
    QueueFixture f;
    auto item = looseItem(f);
    item->setOutput(f.dir / "talk enhanced.wav");
    item->setState(QueueItem::Done{});
    auto view = cardView(f, item.get());
    auto* button = view.find("compareButton");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible());
    EXPECT_TRUE(shown(view, "doneBadge"));

    hover(view, QPoint(30, 150));
    EXPECT_TRUE(button->isVisible());
    // The button grows into place, so the click waits until it has its full size.
    EXPECT_TRUE(waitUntil([&] { return button->scale() == 1; }));
    QSignalSpy compares(view.root(), SIGNAL(compare(QVariant)));
    QTest::mouseClick(&view.window(), Qt::LeftButton, {}, centre(button));
    ASSERT_EQ(compares.count(), 1);
    EXPECT_EQ(compares.front().front().value<QObject*>(), item.get());

    // The pointer is still over the card, so the button must go because the item is no longer
    // done.
    item->setState(QueueItem::Ready{});
    EXPECT_TRUE(waitUntil([&] { return !button->isVisible() && !shown(view, "doneBadge"); }));
}

// The texts of the entries and separators the open menu shows, top to bottom.
QStringList menuEntries(QmlView& view) {
    // A right click opens the menu and nothing here closes it, so callers can trigger an entry
    // straight afterwards.
    QTest::mouseClick(&view.window(), Qt::RightButton, {}, QPoint(60, 150));
    auto* menu = view.root()->findChild<QObject*>(QStringLiteral("cardMenu"));
    EXPECT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    QStringList entries;
    for (int i = 0; i < menu->property("count").toInt(); ++i) {
        QQuickItem* entry = nullptr;
        // The menu is reached only as a QObject, so itemAt is called by name and hands the entry
        // back through the return argument.
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
        // Entries that the state rules out stay in the menu but are hidden or have no height, so
        // they are skipped. An entry without a text property is a separator and is listed as a
        // dash.
        if (entry && entry->isVisible() && entry->height() > 0)
            entries << (entry->property("text").isValid() ? entry->property("text").toString() : QStringLiteral("—"));
    }
    return entries;
}

QObject* menuEntry(QmlView& view, const char* name) {
    return view.root()->findChild<QObject*>(QString::fromLatin1(name));
}

TEST(FileCardTest, ContextMenuOffersWhatTheStateAllows) {
    QueueFixture f;
    struct Case {
        const char* name;
        QueueItem::State state;
        bool output;
        QStringList entries;
    };
    // The result entries need both the done state and an output. Separators appear only between
    // groups, so the single entry while processing has none around it.
    const Case cases[] = {
        {"ready", QueueItem::Ready{}, false, {"Show Original in Folder", "—", "Remove"}},
        {"processing", QueueItem::Processing{}, false, {"Show Original in Folder"}},
        {"failed", QueueItem::Failed{"Broken"}, false, {"Show Original in Folder", "Process Again", "—", "Remove"}},
        {"done without output", QueueItem::Done{}, false,
         {"Show Original in Folder", "Process Again", "—", "Remove"}},
        {"done", QueueItem::Done{}, true,
         {"Compare", "Show Result in Folder", "Open Result", "—", "Show Original in Folder", "Process Again", "—",
          "Remove"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = looseItem(f);
        if (c.output)
            item->setOutput(f.dir / "talk enhanced.wav");
        item->setState(c.state);
        auto view = cardView(f, item.get());
        EXPECT_EQ(menuEntries(view), c.entries);
    }
}

TEST(FileCardTest, ContextMenuActionsReachTheQueue) {
    QueueFixture f;
    QueueItem* done = queuedItem(f, "done.wav");
    QueueItem* failed = queuedItem(f, "failed.wav");
    // Copies the list of smart pointers, so the removed item stays valid while its card is still
    // open.
    const auto keep = f.queue->items();
    done->setOutput(f.dir / "done enhanced.wav");
    done->setState(QueueItem::Done{});
    failed->setState(QueueItem::Failed{"Broken"});

    {
        auto view = cardView(f, done);
        QSignalSpy compares(view.root(), SIGNAL(compare(QVariant)));
        menuEntries(view);
        // Emits the entry's signal directly, so the test covers what the entry does and not where
        // it is drawn.
        QMetaObject::invokeMethod(menuEntry(view, "menuCompare"), "triggered");
        ASSERT_EQ(compares.count(), 1);
        EXPECT_EQ(compares.front().front().value<QObject*>(), done);
        // The file manager and the default application get the result or
        // the original, each entry its own.
        for (const char* entry : {"menuShowResult", "menuOpenResult", "menuShowOriginal"}) {
            menuEntries(view);
            QMetaObject::invokeMethod(menuEntry(view, entry), "triggered");
        }
        using Paths = std::vector<std::filesystem::path>;
        // The recorder holds one list of paths per call, in call order: the result first, then the
        // original. Opening the result goes to the other recorder.
        EXPECT_EQ(f.services.revealed, (std::vector<Paths>{{done->output().value()}, {done->url()}}));
        EXPECT_EQ(f.services.opened, Paths{done->output().value()});
        menuEntries(view);
        QMetaObject::invokeMethod(menuEntry(view, "menuRemove"), "triggered");
        ASSERT_EQ(f.queue->items().size(), 1u);
        EXPECT_EQ(f.queue->items().front().get(), failed);
    }
    {
        auto view = cardView(f, failed);
        QStringList states;
        // Serves as the context of the connection. It is declared after states and so destroyed
        // before it, which ends the connection before the list goes away.
        QObject recording;
        QObject::connect(failed, &QueueItem::stateChanged, &recording, [&] { states << failed->stateName(); });
        menuEntries(view);
        QMetaObject::invokeMethod(menuEntry(view, "menuProcessAgain"), "triggered");
        ASSERT_FALSE(states.isEmpty());
        // Processing again first puts the failed item back to ready. Only the first change is
        // checked, since the run may add others.
        EXPECT_EQ(states.front(), "ready");
        // No model is installed, so the run ends by itself.
        EXPECT_TRUE(waitUntil([&] { return !f.queue->isRunning(); }));
    }
}

TEST(FileCardTest, AccessibilityTellsNameStatusAndSelection) {
    QueueFixture f;
    auto item = looseItem(f);
    item->setState(QueueItem::Processing{tesmo::Stage::enhancing, 0.5});
    auto view = cardView(f, item.get(), true);
    // The interface belongs to Qt's accessibility cache and must not be deleted here.
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(view.root());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->text(QAccessible::Name), "talk.wav");
    const auto estimate = f.queue->estimate(*item);
    ASSERT_TRUE(estimate);
    // The description joins the stage, the percentage in the locale's form and the remaining time.
    // The factor 0.5 is the share left at 50 percent overall.
    EXPECT_EQ(card->text(QAccessible::Description),
              QStringList({"Enhancing", Format::locale().toString(50) + Format::locale().percent(),
                           Format::timeEstimate(*estimate * 0.5, true)})
                  .join(", "));
    EXPECT_TRUE(card->state().selected);

    item->setState(QueueItem::Failed{"Broken"});
    EXPECT_EQ(card->text(QAccessible::Description), "Broken");

    QSignalSpy selects(view.root(), SIGNAL(select()));
    ASSERT_NE(card->actionInterface(), nullptr);
    // The press action must do the same as a mouse click on the card: emit select once.
    card->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(selects.count(), 1);
}

TEST(AddCardTest, OpensTheFilePanelFromAnywhereOnTheCard) {
    QueueFixture f;
    QmlView view(f, "AddCard", {}, QSize(220, 176));
    EXPECT_GE(view.root()->implicitHeight(), 176);
    EXPECT_EQ(view.root()->property("text").toString(), "Add Files…");
    QTest::mouseClick(&view.window(), Qt::LeftButton, {}, QPoint(110, 88));
    ASSERT_EQ(f.services.panelRequests.size(), 1u);
    EXPECT_TRUE(f.services.panelRequests.front().allowsMultipleSelection);
    // This point is 8 pixels from both the left and bottom edges of the 176 high card, far from
    // the label, and must raise the count to two.
    QTest::mouseClick(&view.window(), Qt::LeftButton, {}, QPoint(8, 168));  // an empty corner
    EXPECT_EQ(f.services.panelRequests.size(), 2u);
}

TEST(AddCardTest, HoverTurnsTheOutlineAndSymbolToTheAccent) {
    QueueFixture f;
    QmlView view(f, "AddCard", {}, QSize(220, 176));
    auto* plus = view.find("addCardPlus");
    EXPECT_NE(plus->property("color").value<QColor>(), Theme::accent());
    QTest::mouseMove(&view.window(), QPoint(110, 88));
    EXPECT_TRUE(view.root()->property("hovering").toBool());
    // The colour changes gradually, so the test waits for the exact accent before grabbing the
    // outline.
    EXPECT_TRUE(waitUntil([&] { return plus->property("color").value<QColor>() == Theme::accent(); }));
    // A dash of the outline on the top edge, now in the accent.
    const QImage image = view.grab();
    bool accentDash = false;
    // The outline has gaps, so one fixed pixel could miss a dash. The scan starts 20 pixels in,
    // away from the corner, and the wide tolerance accepts pixels blended at a dash's edge.
    for (int x = 20; x < 40; ++x)
        accentDash = accentDash || near(image.pixelColor(x, 0), Theme::accent(), 40);
    EXPECT_TRUE(accentDash);
}

TEST(ImageViewTest, CoversTheTargetKeepingTheAspect) {
    struct Case {
        QSizeF image, target;
        QRectF source;
    };
    // The result is the centred part of the image with the target's aspect, in image coordinates.
    // For 200 by 100 onto a square, 100 of the width is kept and (200 - 100) / 2 = 50 is cut on
    // each side. An empty image gives an empty rectangle.
    const Case cases[] = {
        {{200, 100}, {100, 100}, {50, 0, 100, 100}},   // wide: sides cut
        {{100, 200}, {100, 50}, {0, 75, 100, 50}},     // tall: top and bottom cut
        {{300, 150}, {200, 100}, {0, 0, 300, 150}},    // same aspect: all of it
        {{0, 0}, {100, 100}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pravik::ui::ImageView::coveredSource(c.image, c.target), c.source);
}

TEST(ImageViewTest, DrawsTheMiddleOfTheImageWithRoundedCorners) {
    QueueFixture f;
    QQmlEngine engine;
    pravik::ui::install(engine, *f.queue, nullptr);
    QQuickView window(&engine, nullptr);
    window.setColor(Qt::white);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Pravik\nImageView { width: 100; height: 100; radius: 20 }", {});
    // The caller owns the created object. It is declared after the engine and the window, so it is
    // destroyed before both.
    std::unique_ptr<QObject> object(component.create());
    auto* view = qobject_cast<pravik::ui::ImageView*>(object.get());
    ASSERT_NE(view, nullptr);
    // An item created from a component has no visual parent, and without one the window would not
    // draw it.
    view->setParentItem(window.contentItem());
    // Left third red, middle green, right third blue: only green is seen.
    QImage image(300, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 300; ++x)
            image.setPixelColor(x, y, x < 200 ? QColor(Qt::green) : QColor(Qt::blue));
    view->setImage(image);
    EXPECT_TRUE(view->hasImage());
    window.resize(100, 100);
    window.show();
    const QImage drawn = window.grabWindow();
    // Sampling close to both sides would reveal a crop that is shifted to either side, as red or
    // blue would come into view.
    EXPECT_TRUE(near(drawn.pixelColor(2, 50), Qt::green));
    EXPECT_TRUE(near(drawn.pixelColor(97, 50), Qt::green));
    // With a radius of 20, this pixel is about 26 from the corner's centre at (20, 20), so it lies
    // outside the curve and shows the white window.
    EXPECT_TRUE(near(drawn.pixelColor(1, 1), Qt::white)) << "corner rounded away";
    view->clearImage();
    EXPECT_FALSE(view->hasImage());
}

}  // namespace
