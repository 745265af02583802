/*
 * Checks the DropStage and EqualizerGlyph components: texts, colours, layout, motion, the file
 * button and what assistive technology reads. Most values are read from QML properties by name
 * through small helpers, while two tests also grab the window and count coloured runs of pixels to
 * see what was really painted. Colours and opacities ease towards their targets, so they are
 * awaited with waitUntil, and a grab is preceded by waitFrames. Where a test needs the border at
 * rest, reduceMotion is passed as an initial property, because the border takes the setting into
 * account when it appears and not while it runs.
 */
#include "AppTestSupport.hpp"
#include "QmlTestSupport.hpp"
#include "Theme.hpp"

#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

using pravik::test::QmlView;
using pravik::test::QueueFixture;
using pravik::test::waitUntil;

// 31 years with 8 leap days make 11323 days, times 86400 seconds. The glyph's clock counts from
// this moment, so its expected time is the Unix time less this value.
constexpr double referenceDate = 978307200.0;  // 1 January 2001 UTC in Unix seconds

// Tall enough for the capability chips to be shown; they go when the height gets short.
const QSize stageSize{1000, 660};

// A property that does not exist also reads as 0, because an invalid QVariant converts to 0. A
// check against 0 therefore does not prove that the name is right.
double number(const QObject* object, const char* name) { return object->property(name).toDouble(); }

QColor colour(const QObject* object, const char* name) { return object->property(name).value<QColor>(); }

// Compares the four channels one by one in steps of 8 bits, limits included: with the default of
// 2, a channel of 20 matches 22 but not 23. Alpha counts too, so a tint does not match its opaque
// colour.
bool near(QColor a, QColor b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Works on its own copy, so the caller's colour keeps its alpha. The range of `alpha` is 0 to 1.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// `colour` at `alpha` laid over an opaque `ground`.
QColor over(QColor colour, double alpha, QColor ground) {
    // The usual source-over mix for one channel. Black at 0.08 over white gives 0 * 0.08 + 255 *
    // 0.92 = 234.6, rounded to 235. The result is opaque, as a grabbed pixel of an opaque window
    // is.
    auto mix = [&](int top, int bottom) { return int(std::lround(top * alpha + bottom * (1 - alpha))); };
    return QColor(mix(colour.red(), ground.red()), mix(colour.green(), ground.green()),
                  mix(colour.blue(), ground.blue()));
}

// The glyph's bars, in their order along the row.
std::vector<QQuickItem*> bars(QQuickItem* glyph) {
    std::vector<QQuickItem*> found;
    for (auto* child : glyph->childItems())
        if (child->objectName().startsWith(QLatin1String("bar")))
            found.push_back(child);
    // Sorted by x because the checks index the bars from left to right, and child order alone does
    // not promise that. Only direct children of the glyph are considered.
    std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return found;
}

// Runs the event loop until the window has shown `frames` more frames.
void waitFrames(QQuickWindow& window, int frames) {
    int shown = 0;
    auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++shown; });
    // Asks for a first frame, since a scene in which nothing changes would not draw one and the
    // count would stay at 0.
    window.update();
    waitUntil([&] {
        // Requested again at each poll, because one update() brings one frame at most.
        window.update();
        return shown >= frames;
    });
    // The lambda refers to the local counter, so the connection must be gone before this function
    // returns.
    QObject::disconnect(connection);
}

// Runs of pixels along row `y` of `image`, between `from` and `to`, whose
// colour is near `wanted`.
int runsOf(const QImage& image, int y, int from, int to, QColor wanted, int tolerance) {
    // Counts the steps from no match to match, so a run of any length counts once: no, yes, yes,
    // no, yes gives 2. `to` is excluded, and a run already under way at `from` counts as well.
    int runs = 0;
    bool inside = false;
    for (int x = from; x < to; ++x) {
        const bool match = near(image.pixelColor(x, y), wanted, tolerance);
        if (match && !inside)
            ++runs;
        inside = match;
    }
    return runs;
}

// Collects the names depth first, a node before its children. A null node gives an empty list, and
// a node without a name is skipped while its children are still visited.
std::vector<QString> accessibleNames(QAccessibleInterface* node) {
    std::vector<QString> names;
    if (!node)
        return names;
    if (!node->text(QAccessible::Name).isEmpty())
        names.push_back(node->text(QAccessible::Name));
    for (int i = 0; i < node->childCount(); ++i)
        for (const auto& name : accessibleNames(node->child(i)))
            names.push_back(name);
    return names;
}

TEST(DropStage, ShowsItsTexts) {
    QueueFixture f;
    QmlView view(f, "DropStage", {}, stageSize);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view.window()));

    const struct {
        const char* object;
        const char* property;
        QString text;
    } cases[] = {
        {"headline", "text", QStringLiteral("Drop audio or video here")},
        {"explanation", "text",
         QStringLiteral("Add several files or whole folders at once. Noise and reverb are removed, and the results "
                        "are saved next to the originals.")},
        {"chooseFiles", "text", QStringLiteral("Choose Files…")},
        {"formats", "text", QStringLiteral("WAV · AIFF · FLAC · ALAC · MP3 · AAC/M4A · MP4 · MOV")},
        {"capabilityRepairs", "symbol", QStringLiteral("wand.and.sparkles")},
        {"capabilityRepairs", "title", QStringLiteral("Repairs damaged speech")},
        {"capabilityRepairs", "text",
         QStringLiteral("Noise, reverb, clipping, missing high frequencies, codec artifacts, dropouts from packet "
                        "loss and low-quality microphones.")},
        {"capabilityRates", "symbol", QStringLiteral("waveform")},
        {"capabilityRates", "title", QStringLiteral("Every common sample rate")},
        {"capabilityRates", "text", QStringLiteral("Works natively at 8, 16, 22.05, 24, 32, 44.1 and 48 kHz.")},
        {"capabilityLanguages", "symbol", QStringLiteral("globe")},
        {"capabilityLanguages", "title", QStringLiteral("Any language")},
        {"capabilityLanguages", "text",
         QStringLiteral("Language-independent: speech in any language is enhanced just as well.")},
    };
    for (const auto& c : cases) {
        auto* object = view.find<QObject>(c.object);
        ASSERT_NE(object, nullptr) << c.object;
        // Names both the object and the property on failure, since the table checks several
        // properties of the same chip.
        EXPECT_EQ(object->property(c.property).toString(), c.text) << c.object << "." << c.property;
    }
    EXPECT_TRUE(view.find("capabilities")->isVisible());
    // The drop and release texts exist side by side and are swapped by opacity, so exactly one
    // must be opaque at rest.
    EXPECT_EQ(view.find("dropText")->opacity(), 1.0);
    EXPECT_EQ(view.find("releaseText")->opacity(), 0.0);

    // The chips stand side by side in the given order, each a third of the
    // row less the gaps, with their icon drawn from our own icons.
    auto* row = view.find("capabilities");
    // Three chips of 224 and two gaps of 24 fill the row: 672 + 48 = 720. The chips therefore
    // start at 0, 248 and 496.
    EXPECT_EQ(row->width(), 720);
    const char* chips[] = {"capabilityRepairs", "capabilityRates", "capabilityLanguages"};
    for (int i = 0; i < 3; ++i) {
        auto* chip = view.find(chips[i]);
        EXPECT_DOUBLE_EQ(chip->x(), i * (224 + 24)) << chips[i];
        EXPECT_DOUBLE_EQ(chip->width(), 224) << chips[i];
        EXPECT_DOUBLE_EQ(chip->y(), 10) << chips[i];
    }
    auto* icon = view.find<QObject>("capabilityIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->property("status").toInt(), 1) << "icon not loaded";  // Image.Ready
}

TEST(DropStage, TargetingChangesHeadlineFillAndBorder) {
    QueueFixture f;
    QmlView view(f, "DropStage", {{"reduceMotion", true}}, stageSize);
    auto* zone = view.find("zone");
    auto* dashes = view.find<QObject>("dashes");
    ASSERT_NE(zone, nullptr);
    ASSERT_NE(dashes, nullptr);
    auto* glyph = view.find("glyph");
    const QColor accent = pravik::ui::Theme::accent();
    const QColor surface = pravik::ui::Theme::surface();
    // The palette's text colour at 26 percent, an alpha of about 66 out of 255.
    const QColor tertiary = withAlpha(QGuiApplication::palette().color(QPalette::Text), 0.26);

    // Goes in, out and in again on the same view, so both directions of the change are covered as
    // well as a repeat of the first.
    const struct {
        bool targeted;
        QString headline;
        QColor fill;
        double lineWidth;
        QColor stroke;
        bool glyphActive;
    } cases[] = {
        {true, QStringLiteral("Release to add to the queue"), withAlpha(accent, 0.08), 2, accent, true},
        {false, QStringLiteral("Drop audio or video here"), surface, 1.5, tertiary, false},
        {true, QStringLiteral("Release to add to the queue"), withAlpha(accent, 0.08), 2, accent, true},
    };
    for (const auto& c : cases) {
        view.root()->setProperty("isTargeted", c.targeted);
        // The headline and the glyph's flag follow the target without easing and are checked at
        // once; only the colours, the line width and the text copies are awaited.
        EXPECT_EQ(view.find<QObject>("headline")->property("text").toString(), c.headline);
        EXPECT_EQ(glyph->property("active").toBool(), c.glyphActive);
        // The change eases in; wait for it to settle.
        EXPECT_TRUE(waitUntil([&] {
            return near(colour(zone, "color"), c.fill) && near(colour(dashes, "strokeColor"), c.stroke) &&
                   number(dashes, "strokeWidth") == c.lineWidth;
        })) << "targeted " << c.targeted;
        EXPECT_TRUE(waitUntil([&] {
            return view.find(c.targeted ? "releaseText" : "dropText")->opacity() == 1.0 &&
                   view.find(c.targeted ? "dropText" : "releaseText")->opacity() == 0.0;
        }));
        // Dashes and gaps stay 9 pixels long whatever the line width.
        const auto pattern = dashes->property("dashPattern").value<QList<qreal>>();
        ASSERT_EQ(pattern.size(), 2);
        // A dash pattern is given in multiples of the line width, so it has to change with it: 4.5
        // at a width of 2 and 6 at a width of 1.5 both come to 9 pixels.
        EXPECT_DOUBLE_EQ(pattern[0] * c.lineWidth, 9);
        EXPECT_DOUBLE_EQ(pattern[1] * c.lineWidth, 9);
    }
}

TEST(DropStage, DrawsTheTargetedZoneTintedWithADashedAccentBorder) {
    QueueFixture f;
    QmlView view(f, "DropStage", {{"reduceMotion", true}, {"isTargeted", true}}, stageSize);
    auto* zone = view.find("zone");
    const QColor accent = pravik::ui::Theme::accent();
    ASSERT_TRUE(waitUntil([&] { return near(colour(zone, "color"), withAlpha(accent, 0.08)); }));
    // The colour property has settled, but the picture may lag behind it, so frames are drawn
    // before the grab.
    waitFrames(view.window(), 2);
    const QImage image = view.grab();
    // The zone's tint is translucent, so the expected pixel has to be mixed with the window's own
    // colour.
    const QColor ground = view.window().color();

    // Inside the zone, left of the content: the tint over the window.
    EXPECT_TRUE(near(image.pixelColor(60, 330), over(accent, 0.08, ground), 3)) << image.pixelColor(60, 330).name().toStdString();
    // Outside the zone the window shows through.
    EXPECT_TRUE(near(image.pixelColor(10, 330), ground, 3));
    // The top edge's stroke lies inside the zone (rows 24 and 25) and is
    // dashed: 9 on, 9 off gives about one dash per 18 pixels.
    const int dashes = runsOf(image, 25, 60, 940, accent, 40);
    // The row from 60 to 940 is 880 pixels long, and 880 / 18 is 48 in integers. Between 46 and 50
    // dashes pass, which leaves room for dashes cut off at either end.
    EXPECT_NEAR(dashes, (940 - 60) / 18, 2);
    // Row 23 lies just above the zone and must hold no accent colour, or the stroke would be
    // sticking out.
    EXPECT_EQ(runsOf(image, 23, 60, 940, accent, 40), 0);
}

TEST(DropStage, BorderTravelsUnlessMotionIsReduced) {
    QueueFixture f;
    QmlView moving(f, "DropStage", {}, stageSize);
    QmlView still(f, "DropStage", {{"reduceMotion", true}}, stageSize);

    auto* march = moving.find<QObject>("borderMotion");
    ASSERT_NE(march, nullptr);
    EXPECT_TRUE(march->property("running").toBool());
    EXPECT_EQ(number(march, "from"), 0);
    // Taken in pixels, 36 is two full periods of a 9 pixel dash and a 9 pixel gap. The pattern at
    // -36 then looks the same as at 0, and the jump at each loop cannot be seen.
    EXPECT_EQ(number(march, "to"), -36);
    EXPECT_EQ(number(march, "duration"), 2400);
    EXPECT_EQ(march->property("loops").toInt(), -1);  // Animation.Infinite
    // The running flag alone would not show that anything moves, so the phase itself must leave 0.
    ASSERT_TRUE(waitUntil([&] { return number(moving.root(), "phase") < 0; }));
    EXPECT_GE(number(moving.root(), "phase"), -36);

    // A later change of the setting leaves the running border alone.
    moving.root()->setProperty("reduceMotion", true);
    EXPECT_TRUE(march->property("running").toBool());

    // Leaving the screen stops it; coming back starts it again from 0.
    moving.root()->setProperty("reduceMotion", false);
    // reduceMotion was put back to false just above because the next appearance looks at it again;
    // left at true, the border would not restart.
    moving.root()->setVisible(false);
    EXPECT_FALSE(march->property("running").toBool());
    EXPECT_EQ(number(moving.root(), "phase"), 0);
    moving.root()->setVisible(true);
    // Read before the event loop runs again, so the restarted animation has had no chance to move
    // on from 0.
    EXPECT_EQ(number(moving.root(), "phase"), 0);
    EXPECT_TRUE(march->property("running").toBool());

    // With reduced motion when it appears, the border stands still.
    waitFrames(still.window(), 3);
    EXPECT_FALSE(still.find<QObject>("borderMotion")->property("running").toBool());
    EXPECT_EQ(number(still.root(), "phase"), 0);
    EXPECT_EQ(number(still.find<QObject>("dashes"), "dashOffset"), 0);
}

TEST(DropStage, ShortWindowsDropTheCapabilityChips) {
    QueueFixture f;
    QmlView view(f, "DropStage", {}, stageSize);
    auto* chips = view.find("capabilities");
    auto* column = view.find("column");

    // One view is resized through all the heights. The last step, from 380 back up to 640, shows
    // that hidden chips return.
    const struct {
        int height;
        bool chipsShown;
    } cases[] = {{660, true}, {440, false}, {380, false}, {640, true}};
    for (const auto& c : cases) {
        view.window().resize(1000, c.height);
        ASSERT_TRUE(waitUntil([&] { return view.root()->height() == c.height; }));
        // The root already has its new height, but positioners may only arrange their children on
        // the way to the next frame.
        waitFrames(view.window(), 1);
        EXPECT_EQ(chips->isVisible(), c.chipsShown) << c.height;
        EXPECT_EQ(view.root()->property("overview").toBool(), c.chipsShown) << c.height;
        // Whatever is shown is centred in the stage and, when it fits, stays
        // within the padding.
        const QRectF shown = column->mapRectToItem(view.root(), QRectF(0, 0, column->width(), column->height()));
        EXPECT_NEAR(shown.center().x(), 500, 1) << c.height;
        EXPECT_NEAR(shown.center().y(), c.height / 2.0, 1) << c.height;
        // At 380 even the short column need not fit inside the padding, so only its centring is
        // checked there. The half pixel allows for rounding.
        if (c.height >= 440)
            EXPECT_GE(shown.top(), 44 - 0.5) << c.height;
    }
    // The choice turns on the height the full column needs.
    const double full = number(view.root(), "fullHeight");
    // 88 is the padding of 44 above and below. With a full height of 500.4 the window becomes 501
    // + 88 = 589, just enough for the 588.4 needed; at 501 + 86 = 587 it is too short and the
    // chips go.
    view.window().resize(1000, int(std::ceil(full)) + 88);
    ASSERT_TRUE(waitUntil([&] { return chips->isVisible(); }));
    view.window().resize(1000, int(std::ceil(full)) + 86);
    ASSERT_TRUE(waitUntil([&] { return !chips->isVisible(); }));
}

TEST(DropStage, ChooseFilesOpensTheAddPanel) {
    const struct {
        const char* how;
        // The ways to press the button differ only in this step; what follows must be the same for
        // the mouse and the keyboard.
        std::function<void(QmlView&, QQuickItem*)> press;
    } cases[] = {
        {"click",
         [](QmlView& view, QQuickItem* button) {
             const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
             QTest::mouseClick(&view.window(), Qt::LeftButton, {}, centre);
         }},
        {"space key",
         [](QmlView& view, QQuickItem* button) {
             // A key press goes to the item with the focus, so the button must have it before
             // Space is sent.
             button->forceActiveFocus(Qt::TabFocusReason);
             QTest::keyClick(&view.window(), Qt::Key_Space);
         }},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each way of pressing, so the list of panel requests starts empty and
        // a count of 1 means one press opened one panel.
        QueueFixture f;
        QmlView view(f, "DropStage", {}, stageSize);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view.window()));
        auto* button = view.find("chooseFiles");
        ASSERT_NE(button, nullptr);
        c.press(view, button);
        ASSERT_TRUE(waitUntil([&] { return !f.services.panelRequests.empty(); })) << c.how;
        ASSERT_EQ(f.services.panelRequests.size(), 1u) << c.how;
        const auto& panel = f.services.panelRequests.front();
        EXPECT_EQ(panel.prompt, QStringLiteral("Add")) << c.how;
        EXPECT_EQ(panel.message, QStringLiteral("Choose audio, video or folders to enhance")) << c.how;
        EXPECT_TRUE(panel.canChooseFiles);
        EXPECT_TRUE(panel.canChooseDirectories);
        EXPECT_TRUE(panel.allowsMultipleSelection);
        // The panel was cancelled: nothing joins the queue.
        EXPECT_TRUE(f.queue->items().empty());
    }
}

TEST(DropStage, ButtonIsAnAccentCapsuleThatAnswersTheHover) {
    QueueFixture f;
    QmlView view(f, "DropStage", {{"reduceMotion", true}}, stageSize);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view.window()));
    auto* button = view.find("chooseFiles");
    auto* background = view.find("buttonBackground");
    ASSERT_NE(background, nullptr);
    const QColor accent = pravik::ui::Theme::accent();
    // A corner radius of half the height turns the short ends into half circles; a button 40 high
    // would need 20.
    EXPECT_DOUBLE_EQ(number(background, "radius"), background->height() / 2);
    EXPECT_TRUE(near(colour(background, "color"), accent));

    // Taken in window coordinates, as QTest's mouse functions expect, after the window has been
    // exposed.
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    // The pointer first enters the window, then moves onto the button.
    QTest::mouseMove(&view.window(), QPoint(5, 5));
    QTest::mouseMove(&view.window(), centre);
    ASSERT_TRUE(waitUntil([&] { return button->property("hovered").toBool(); }));
    // lighter(110) raises the brightness by 10 percent. The colour may ease there, so it is
    // awaited, and so is the way back once the pointer has left.
    EXPECT_TRUE(waitUntil([&] { return near(colour(background, "color"), accent.lighter(110)); }));
    QTest::mouseMove(&view.window(), QPoint(5, 5));
    EXPECT_TRUE(waitUntil([&] { return near(colour(background, "color"), accent); }));
}

TEST(DropStage, ReadsAsHeadingButtonAndThreeChips) {
    // Accessibility stays on for this test only; the rest of the program
    // runs as without assistive technology.
    struct Active {
        // Tied to an object's lifetime so that a failing ASSERT, which returns early, still
        // switches accessibility off. It is declared before the fixture and the view and is
        // therefore destroyed after them.
        Active() { QAccessible::setActive(true); }
        ~Active() { QAccessible::setActive(false); }
    } active;
    QueueFixture f;
    QmlView view(f, "DropStage", {{"reduceMotion", true}}, stageSize);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view.window()));
    // Starts at the window's interface and collects all names once; the checks below share this
    // list.
    const auto names = accessibleNames(QAccessible::queryAccessibleInterface(&view.window()));
    // Compares whole names. A chip called "Any language, Language-independent: …" thus does not
    // count as "Any language", which the check for separately read parts relies on.
    auto has = [&](const QString& name) { return std::find(names.begin(), names.end(), name) != names.end(); };

    EXPECT_TRUE(has(QStringLiteral("Drop audio or video here")));
    EXPECT_TRUE(has(QStringLiteral("Choose Files…")));
    EXPECT_TRUE(has(QStringLiteral("Any language, Language-independent: speech in any language is enhanced just "
                                   "as well.")));
    EXPECT_TRUE(has(QStringLiteral("Every common sample rate, Works natively at 8, 16, 22.05, 24, 32, 44.1 and "
                                   "48 kHz.")));
    // The chips' parts are read only as part of their chip.
    EXPECT_FALSE(has(QStringLiteral("Any language")));
    // The headline is read once, not once per fading copy.
    EXPECT_EQ(std::count(names.begin(), names.end(), QStringLiteral("Drop audio or video here")), 1);
    EXPECT_FALSE(has(QStringLiteral("Release to add to the queue")));
}

// The glyph ---------------------------------------------------------------

TEST(EqualizerGlyph, StandsStillAtTimeOneWithReducedMotion) {
    QueueFixture f;
    QmlView view(f, "EqualizerGlyph", {{"reduceMotion", true}}, QSize(132, 72));
    EXPECT_EQ(number(view.root(), "t"), 1);

    // Heights for a glyph 72 high at time 1, rounded to two decimals, hence the tolerance of 0.006
    // below. The last bar rests on the minimum height of 8.
    const double heights[] = {18.68, 31.45, 32.66, 42.94, 61.05, 57.32, 28.99, 8.11, 8};
    const auto found = bars(view.root());
    ASSERT_EQ(found.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        auto* bar = found[i];
        // Nine bars share 132 pixels, a pitch of 14.667. A bar takes 0.6 of it, 8.8, with 0.2 of
        // it, 2.933, free on either side, and its radius is half its width.
        EXPECT_NEAR(bar->x(), 2.933 + 14.667 * i, 0.003) << i;
        EXPECT_NEAR(bar->width(), 8.8, 1e-9) << i;
        EXPECT_NEAR(number(bar, "radius"), 4.4, 1e-9) << i;
        EXPECT_NEAR(bar->height(), heights[i], 0.006) << i;
        // Bars are centred vertically: the first one, 18.68 high, starts at (72 - 18.68) / 2 =
        // 26.66.
        EXPECT_NEAR(bar->y(), (72 - bar->height()) / 2, 1e-9) << i;
        EXPECT_TRUE(near(colour(bar, "color"), pravik::ui::Theme::accent())) << i;
    }

    // Drawn: nine separate bars across the middle row, and only the tall
    // middle bar reaches near the top.
    waitFrames(view.window(), 1);
    const QImage image = view.grab();
    // Even the shortest bar, 8 high, spans 32 to 40 and so crosses row 36.
    EXPECT_EQ(runsOf(image, 36, 0, 132, pravik::ui::Theme::accent(), 60), 9);
    // The tallest bar, 61.05, begins at 5.475 and covers row 6. The next one, 57.32, begins at
    // 7.34 and misses it.
    EXPECT_EQ(runsOf(image, 6, 0, 132, pravik::ui::Theme::accent(), 60), 1);
}

TEST(EqualizerGlyph, MovesWithTheClockFasterWhenActive) {
    QueueFixture f;
    const struct {
        bool active;
        QSize size;
        double speed;
    } cases[] = {
        {false, QSize(132, 72), 1.4},
        {true, QSize(132, 72), 3.2},
        {true, QSize(96, 52), 3.2},  // as the drop overlay frames it
    };
    for (const auto& c : cases) {
        QmlView view(f, "EqualizerGlyph", {{"active", c.active}}, c.size);
        auto* glyph = view.root();
        EXPECT_EQ(number(glyph, "speed"), c.speed);
        // The clock moves with the frames, so the test waits for a second, different value before
        // it trusts the reading.
        const double first = number(glyph, "t");
        ASSERT_TRUE(waitUntil([&] { return number(glyph, "t") != first; })) << "the bars do not move";
        const double seconds = QDateTime::currentMSecsSinceEpoch() / 1000.0 - referenceDate;
        // Time is speed times the seconds since the reference date. Those run to hundreds of
        // millions, so a lag of some seconds between frame and reading changes the ratio by far
        // less than 1e-6, while a wrong speed shows at once.
        EXPECT_NEAR(number(glyph, "t") / seconds, c.speed, 1e-6);

        // The proportions hold at both sizes. At 96 wide the pitch is 10.667, a bar 6.4 wide, and
        // 2.133 is left on each side of it.
        const double pitch = c.size.width() / 9.0;
        const auto found = bars(glyph);
        ASSERT_EQ(found.size(), 9u);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(found[i]->width(), 0.6 * pitch, 1e-9);
            EXPECT_NEAR(found[i]->x(), 0.2 * pitch + i * pitch, 1e-9);
            // The heights depend on the moment, so only their limits are checked: at least 8 and
            // at most the glyph's height.
            EXPECT_GE(found[i]->height(), 8);
            EXPECT_LE(found[i]->height(), c.size.height());
            // Twice the top margin plus the height equals the full height only if the margin below
            // is the same.
            EXPECT_NEAR(found[i]->y() * 2 + found[i]->height(), c.size.height(), 1e-9);
        }

        // Reduced motion stops the bars at once, at time 1; lifting it lets
        // them run again.
        glyph->setProperty("reduceMotion", true);
        EXPECT_EQ(number(glyph, "t"), 1);
        // Checked once more after two frames, in case the clock were still writing new times.
        waitFrames(view.window(), 2);
        EXPECT_EQ(number(glyph, "t"), 1);
        glyph->setProperty("reduceMotion", false);
        // Running time is in the hundreds of millions and resting time is 1, so any limit between
        // them tells the two apart.
        EXPECT_TRUE(waitUntil([&] { return number(glyph, "t") > 1000; }));
    }
}

TEST(DropStage, GlyphFollowsTheTargetAndTheMotionSetting) {
    QueueFixture f;
    QmlView view(f, "DropStage", {{"reduceMotion", true}}, stageSize);
    auto* glyph = view.find("glyph");
    // The same size as in the glyph's own still test.
    EXPECT_EQ(glyph->width(), 132);
    EXPECT_EQ(glyph->height(), 72);
    // The speed is reported even under reduced motion; it has no effect there, as the time stays
    // at 1.
    EXPECT_EQ(number(glyph, "speed"), 1.4);
    EXPECT_EQ(number(glyph, "t"), 1);
    view.root()->setProperty("isTargeted", true);
    // The stage passes its target state on to the glyph, whose speed answers at once although its
    // bars stand still.
    EXPECT_EQ(number(glyph, "speed"), 3.2);
    // Unlike the border, the glyph follows the setting while shown.
    view.root()->setProperty("reduceMotion", false);
    EXPECT_TRUE(waitUntil([&] { return number(glyph, "t") > 1000; }));
}

}  // namespace
