/*
 * Checks the text formatting, palette colours, waveform geometry and painted items of the
 * interface against fixed expectations. The formatting and layout tests call static functions
 * directly and compare results from tables of cases. The item tests build inline QML in a real
 * window through Scene, look items up by objectName, then compare grabbed pixels with Theme
 * colours or count signals. The application palette is shared by the whole process, so the tests
 * that change it save it first and put it back before they end.
 */
#include "QmlTestSupport.hpp"

#include "AppTestSupport.hpp"
#include "Format.hpp"
#include "ProgressRing.hpp"
#include "Theme.hpp"
#include "WaveformView.hpp"

#include <QGuiApplication>
#include <QJSValue>
#include <QPalette>
#include <QSignalSpy>

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using pravik::ui::Format;
using pravik::ui::ProgressRing;
using pravik::ui::Theme;
using pravik::ui::WaveformView;
using Bars = std::vector<WaveformView::Bar>;

// The non-finite inputs check that a span with no usable length gives a fixed text instead of
// digits computed from it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// ---- Format -----------------------------------------------------------------

TEST(FormatTest, DurationRoundsToWholeSecondsWithPlainDigits) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},        {-5, "0:00"},      {nan, "0:00"},       {infinity, "0:00"},      {-infinity, "0:00"},
        {0.4, "0:00"},      {0.5, "0:01"},     {7, "0:07"},         {59.5, "1:00"},          {185.4, "3:05"},
        {3599.4, "59:59"},  {3599.5, "1:00:00"}, {3725, "1:02:05"}, {45296, "12:34:56"},     {36000, "10:00:00"},
        {360000, "100:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format::duration(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(FormatTest, LocaleIsTheUsersRegionInTheInterfaceLanguage) {
    pravik::test::app();
    EXPECT_EQ(Format::locale().language(), QLocale::English);
    // The expected territory goes through a QLocale constructor because Qt substitutes another
    // territory when it has no English data for the system's one. Comparing with the system
    // territory directly would fail on such machines.
    EXPECT_EQ(Format::locale().territory(),
              QLocale(QLocale::English, QLocale::system().territory()).territory());
    EXPECT_EQ(Format::localeName(), Format::locale().name());
}

// The value is rounded to one decimal and a zero decimal is dropped: 11025 is 11.025, rounds to
// 11.0 and shows as 11 kHz. Thousands are grouped, as in 1,000 kHz.
TEST(FormatTest, RateInKilohertzWithAtMostOneFractionDigit) {
    pravik::test::app();
    struct Case {
        double hertz;
        const char* text;
    } cases[] = {
        {44100, "44.1 kHz"}, {48000, "48 kHz"}, {8000, "8 kHz"},     {11025, "11 kHz"},
        {96000, "96 kHz"},   {16000, "16 kHz"}, {7999, "8 kHz"},     {1000000, "1,000 kHz"},
        // Ties go to the even digit.
        {22050, "22 kHz"},   {44250, "44.2 kHz"}, {44350, "44.4 kHz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format::rate(c.hertz), QString::fromUtf8(c.text)) << c.hertz;
}

// A detail line too long for its card is cut after a whole word, never in
// the middle of one, and always fits.
TEST(FormatTest, ElideWordsCutsAfterTheLastWholeWordThatFits) {
    pravik::test::app();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    // Widths are measured with the same font that is passed to elideWords, so the cases hold
    // whatever font the system supplies for this family name.
    const QFontMetricsF metrics(font);
    const QString line = QString::fromUtf8("Done · WAV · 24-bit · Took 3 min, 5 sec");
    const double whole = metrics.horizontalAdvance(line);
    const auto widthOf = [&](const char* text) { return metrics.horizontalAdvance(QString::fromUtf8(text)); };
    struct Case {
        double width;
        const char* shown;
    } cases[] = {
        {whole, "Done · WAV · 24-bit · Took 3 min, 5 sec"},
        {whole - 1, "Done · WAV · 24-bit · Took 3 min, 5…"},
        {widthOf("Done · WAV · 24-bit · Took 3 min, 5…") - 1, "Done · WAV · 24-bit · Took 3 min…"},
        {widthOf("Done · WAV · 24-bit · Took 3…"), "Done · WAV · 24-bit · Took 3…"},
        {widthOf("Done · WAV · 24-bit · Took 3…") - 1, "Done · WAV · 24-bit · Took…"},
        {widthOf("Done…"), "Done…"},
    };
    for (const auto& c : cases) {
        const QString shown = Format::elideWords(line, font, c.width);
        EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.width;
        // The limit covers the ellipsis as well, so the returned text can be drawn in the given
        // width without further cutting.
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width);
    }
    // A first word longer than the line is cut inside it, as plain text is.
    const QString word = QStringLiteral("Unsupported");
    // Half the word's width leaves no whole word to keep, which forces the fallback to Qt's own
    // character-wise elision.
    const double narrow = metrics.horizontalAdvance(word) / 2;
    EXPECT_EQ(Format::elideWords(word, font, narrow), metrics.elidedText(word, Qt::ElideRight, narrow));
}

// Only 1 and 2 have names; any other count in the table, including 0, is printed as a number.
TEST(FormatTest, ChannelsNamesMonoAndStereoAndCountsTheRest) {
    struct Case {
        int count;
        const char* text;
    } cases[] = {{1, "Mono"}, {2, "Stereo"}, {6, "6 ch"}, {0, "0 ch"}, {8, "8 ch"}};
    for (const auto& c : cases)
        EXPECT_EQ(Format::channels(c.count), QString::fromUtf8(c.text)) << c.count;
}

// The unit is chosen from the unrounded span, then the value is rounded with halves going up.
// Below 60 seconds the step is ten seconds with a minimum of 10, so 59 gives 60 sec and not 1 min.
// Below an hour the step is one minute, so 3599 gives 60 min. From an hour on it is five minutes:
// 3750 is 12.5 steps, rounds to 13, and gives 1 hr, 5 min. Zero minutes are left out, so 7170
// gives 2 hr.
TEST(FormatTest, TimeEstimateRoundsByTheSizeOfTheSpan) {
    pravik::test::app();
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {5, "About 10 sec"},   {15, "About 20 sec"},  {25, "About 30 sec"},
        {44, "About 40 sec"},  {59, "About 60 sec"},  {0, "About 10 sec"},
        {-30, "About 10 sec"}, {60, "About 1 min"},   {89, "About 1 min"},
        {90, "About 2 min"},   {3599, "About 60 min"}, {3600, "About 1 hr"},
        {3749, "About 1 hr"},  {3750, "About 1 hr, 5 min"}, {7170, "About 2 hr"},
        {36000, "About 10 hr"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format::timeEstimate(c.seconds, false), QString::fromUtf8(c.text)) << c.seconds;
        EXPECT_EQ(Format::timeEstimate(c.seconds, true), QString::fromUtf8(c.text) + QStringLiteral(" remaining"))
            << c.seconds;
    }
    // A non-finite span yields an empty string even when the remaining suffix is asked for, so the
    // suffix never stands alone.
    EXPECT_EQ(Format::timeEstimate(nan, true), QString());
    EXPECT_EQ(Format::timeEstimate(infinity, false), QString());
}

// The letters h, m and s select the units that may appear. The largest allowed unit takes whatever
// no bigger one can hold: 3599.6 with "ms" rounds to 3600 seconds and shows 60 min, and 3725 with
// "hs" leaves 125 sec after the hour. Only two units are shown, so "hms" drops the last 5 seconds
// of 3725. A zero part is omitted unless it is the only one, as in 0 sec. No units, or a
// non-finite span, gives an empty string.
TEST(FormatTest, ComponentsShowAtMostTwoOfTheAllowedUnits) {
    pravik::test::app();
    struct Case {
        double seconds;
        const char* units;
        bool approximate;
        bool remaining;
        const char* text;
    } cases[] = {
        {45, "s", false, false, "45 sec"},
        {75, "ms", false, false, "1 min, 15 sec"},
        {120, "ms", false, false, "2 min"},
        {0.4, "s", false, false, "0 sec"},
        {3725, "hms", false, false, "1 hr, 2 min"},
        {3725, "hs", false, false, "1 hr, 125 sec"},
        {7170, "hm", false, false, "2 hr"},
        {3599.6, "ms", false, false, "60 min"},
        {90, "s", true, false, "About 90 sec"},
        {90, "s", false, true, "90 sec remaining"},
        {90, "", false, false, ""},
        {nan, "s", false, false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format::components(c.seconds, QString::fromLatin1(c.units), c.approximate, c.remaining),
                  QString::fromUtf8(c.text))
            << c.seconds << " " << c.units;
}

TEST(FormatTest, FunctionsAreCallableFromQml) {
    pravik::test::QueueFixture f;
    QQmlEngine engine;
    // The types have to be registered before setData compiles the source, or its import of Pravik
    // would not resolve.
    pravik::ui::registerTypes();
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Pravik\nQtObject {\n"
                      "  property string text: [Format.duration(185.4), Format.rate(44100), Format.channels(2),\n"
                      "                         Format.timeEstimate(3750, true)].join('|')\n}\n",
                      QUrl());
    // The object is declared after the engine and the component, so it is destroyed before both.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    // Joining the results into one property lets a single comparison cover all four calls,
    // including how QML numbers and booleans convert to the C++ parameters.
    EXPECT_EQ(object->property("text").toString(), QStringLiteral("3:05|44.1 kHz|Stereo|About 1 hr, 5 min remaining"));
}

// ---- Theme ------------------------------------------------------------------

TEST(ThemeTest, ColoursComeFromTheApplicationPalette) {
    pravik::test::app();
    // The palette is global to the application. Until it is restored below, the checks are EXPECT
    // and not ASSERT, because an ASSERT would return early and leave the altered colours to later
    // tests.
    const QPalette saved = QGuiApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Highlight, QColor(10, 120, 240));
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::Base, QColor(40, 40, 40));
    palette.setColor(QPalette::Text, QColor(250, 250, 250));

    // The theme and the spy must exist before setPalette. No events are processed between that
    // call and the count, so the signal has to be emitted by the time setPalette returns.
    Theme theme;
    QSignalSpy changed(&theme, &Theme::changed);
    QGuiApplication::setPalette(palette);
    EXPECT_GE(changed.count(), 1);

    EXPECT_EQ(Theme::accent(), QColor(10, 120, 240));
    EXPECT_EQ(Theme::window(), QColor(30, 30, 30));
    EXPECT_EQ(Theme::surface(), QColor(40, 40, 40));
    // These colours are the palette's text colour at a reduced alpha. rgb() leaves the alpha out,
    // so hue and opacity are checked separately, with a small tolerance because QColor stores
    // alpha at limited precision.
    struct Faint {
        QColor colour;
        double opacity;
    } faint[] = {{Theme::well(), 0.06}, {Theme::border(), 0.15}, {Theme::secondary(), 0.55}};
    for (const auto& [colour, opacity] : faint) {
        EXPECT_EQ(colour.rgb(), QColor(250, 250, 250).rgb());
        EXPECT_NEAR(colour.alphaF(), opacity, 0.01);
    }
    // The QML singleton reads the same colours.
    EXPECT_EQ(theme.property("accent").value<QColor>(), Theme::accent());

    QGuiApplication::setPalette(saved);
    // The static getters must read the current palette on each call; a colour cached from the
    // earlier palette would fail here.
    EXPECT_EQ(Theme::accent(), saved.color(QPalette::Highlight));
}

// ---- WaveformView layout ----------------------------------------------------

std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = float(i + 1) / float(count);
    return values;
}

// Bar i counts as played once the progress reaches its centre at (i + 0.5) / 46. At 0.5, bar 22
// has its centre at 0.489 and is played, while bar 23 at 0.511 is not.
TEST(WaveformLayoutTest, BarsPlayedUpToTheProgressByTheirCentres) {
    const auto bars = WaveformView::layout(ramp(160), std::nullopt, 0.5, 46, {192, 60});
    ASSERT_EQ(bars.size(), 46u);
    for (std::size_t i = 0; i < bars.size(); ++i)
        EXPECT_EQ(bars[i].played, i <= 22) << i;

    // Reaching a centre exactly is enough: 0.5 / 46 plays the first bar and a hair less plays
    // none. Progress outside 0 to 1 acts like the nearer end.
    struct Case {
        double progress;
        std::size_t played;
    } cases[] = {{0, 0}, {0.5 / 46, 1}, {0.5 / 46 - 1e-9, 0}, {1, 46}, {-1, 0}, {2, 46}};
    for (const auto& c : cases) {
        const auto some = WaveformView::layout(ramp(160), std::nullopt, c.progress, 46, {192, 60});
        EXPECT_EQ(std::size_t(std::count_if(some.begin(), some.end(), [](const auto& bar) { return bar.played; })),
                  c.played)
            << c.progress;
    }
}

TEST(WaveformLayoutTest, BarsPlaceEvenlyAcrossTheWidth) {
    const auto bars = WaveformView::layout(std::nullopt, std::nullopt, 0, 46, {184, 60});
    // With 46 bars over 184 the pitch is 4, the bar is 2.24 wide and 0.88 is left free on either
    // side of it. Positions do not depend on levels, so none are passed.
    const double pitch = 184.0 / 46, width = pitch * 0.56, inset = (pitch - width) / 2;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        EXPECT_DOUBLE_EQ(bars[i].rect.left(), inset + pitch * double(i));
        EXPECT_DOUBLE_EQ(bars[i].rect.width(), width);
    }
    // Narrow bars keep at least 1.5 of width, centred in their pitch.
    const auto narrow = WaveformView::layout(std::nullopt, std::nullopt, 0, 120, {120, 54});
    // At a pitch of 1 the usual share would be only 0.56, so the minimum applies. Bar 3 then
    // starts at 2.75, outside its own pitch, and neighbouring bars overlap by 0.5.
    EXPECT_DOUBLE_EQ(narrow[3].rect.width(), 1.5);
    EXPECT_DOUBLE_EQ(narrow[3].rect.left(), 3 + (1 - 1.5) / 2);
}

// A bucket is the half-open range from start to end of the levels one bar stands for, and it holds
// at least one level. Sizes differ by at most one: 160 levels in 46 bars is 3.48 per bar, so each
// takes 3 or 4.
TEST(WaveformLayoutTest, BucketsCoverTheLevelsInOrder) {
    struct Case {
        std::size_t levels;
        int bars;
        std::size_t fewest;
        std::size_t most;
    } cases[] = {{160, 46, 3, 4}, {160, 120, 1, 2}, {10, 46, 1, 1}, {46, 46, 1, 1}, {1, 46, 1, 1}};
    for (const auto& c : cases) {
        const auto bars = WaveformView::layout(ramp(c.levels), std::nullopt, 0, c.bars, {240, 54});
        ASSERT_EQ(bars.size(), std::size_t(c.bars));
        // Each bucket must start where the previous one ended and the last must end at the level
        // count, so no level is skipped or counted twice.
        std::size_t expectedStart = 0;
        for (const auto& bar : bars) {
            const std::size_t size = bar.end - bar.start;
            EXPECT_GE(size, c.fewest) << c.levels << " in " << c.bars;
            EXPECT_LE(size, c.most) << c.levels << " in " << c.bars;
            EXPECT_LE(bar.end, c.levels);
            // With more levels than bars the buckets tile the levels.
            if (c.levels >= std::size_t(c.bars))
                EXPECT_EQ(bar.start, expectedStart);
            expectedStart = bar.end;
        }
        if (c.levels >= std::size_t(c.bars))
            EXPECT_EQ(bars.back().end, c.levels);
    }

    // Fewer levels than bars: each level is shown by 4 or 5 neighbours.
    const auto bars = WaveformView::layout(ramp(10), std::nullopt, 0, 46, {240, 54});
    // Counting by start index is enough here because each bucket holds a single level. 46 bars
    // over 10 levels is 4.6 bars per level, hence 4 or 5, and a level shown by no bar would fail
    // too.
    std::vector<int> shownBy(10, 0);
    for (const auto& bar : bars)
        ++shownBy[bar.start];
    for (int count : shownBy) {
        EXPECT_GE(count, 4);
        EXPECT_LE(count, 5);
    }
}

TEST(WaveformLayoutTest, HeightsFollowTheRootOfTheLoudestLevelInTheBucket) {
    // Bucket of bar 1 in 4 bars of 8 levels: levels 2 and 3.
    const std::vector<float> peaks{0.1f, 0.2f, 0.25f, 0.04f, 1, 0, 0.5f, 0.5f};
    const auto bars = WaveformView::layout(peaks, std::nullopt, 0, 4, {40, 60});
    ASSERT_EQ(bars.size(), 4u);
    // The bucket maxima are 0.2, 0.25, 1 and 0.5. Divided by the overall maximum of 1, rooted and
    // multiplied by the height of 60, a level of 0.25 becomes a bar 30 high. The tolerance allows
    // for levels held as float.
    const double expected[] = {60 * std::sqrt(0.2), 60 * std::sqrt(0.25), 60, 60 * std::sqrt(0.5)};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(bars[i].rect.height(), expected[i], 1e-4) << i;
        // Bars grow evenly up and down from the middle of the item, here 30.
        EXPECT_NEAR(bars[i].rect.center().y(), 30, 1e-9) << i;
    }
}

TEST(WaveformLayoutTest, QuietOrMissingLevelsGiveThreePointBars) {
    const QSizeF size(192, 60);
    struct Case {
        const char* name;
        WaveformView::Levels peaks;
        WaveformView::Levels enhanced;
        double progress;
    } cases[] = {
        {"no peaks", std::nullopt, ramp(160), 1},
        {"empty peaks", std::vector<float>{}, ramp(160), 1},
        {"all-zero peaks", std::vector<float>(160, 0), std::nullopt, 0.5},
        {"empty result, all played", ramp(160), std::vector<float>{}, 1},
    };
    for (const auto& c : cases) {
        const auto bars = WaveformView::layout(c.peaks, c.enhanced, c.progress, 46, size);
        ASSERT_EQ(bars.size(), 46u) << c.name;
        for (const auto& bar : bars)
            EXPECT_DOUBLE_EQ(bar.rect.height(), 3) << c.name;
    }
    // Without peaks nothing counts as played.
    for (const auto& bar : WaveformView::layout(std::nullopt, ramp(160), 1, 46, size))
        EXPECT_FALSE(bar.played);
}

// Both level lists are divided by the source's maximum, so a change in loudness stays visible.
// Against 0.25 the louder result gives 3.6 and is cut to the full 60; the quieter one gives 0.25,
// whose root is 0.5, so its bars are 30 high. Bars 0 to 22 are the played ones.
TEST(WaveformLayoutTest, PlayedBarsShowTheResultScaledAgainstTheSource) {
    const std::vector<float> source(160, 0.25f);
    const std::vector<float> louder(160, 0.9f);
    const std::vector<float> quieter(160, 0.0625f);
    const auto bars = WaveformView::layout(source, louder, 0.5, 46, {192, 60});
    for (std::size_t i = 0; i < bars.size(); ++i)
        EXPECT_DOUBLE_EQ(bars[i].rect.height(), 60) << i;  // louder result cut at full height, source at its max
    const auto half = WaveformView::layout(source, quieter, 0.5, 46, {192, 60});
    for (std::size_t i = 0; i < half.size(); ++i)
        EXPECT_NEAR(half[i].rect.height(), i <= 22 ? 30 : 60, 1e-9) << i;
}

// A bar count of zero or below returns an empty list, so no pitch is computed from it.
TEST(WaveformLayoutTest, NoBarsDrawNothing) {
    EXPECT_TRUE(WaveformView::layout(ramp(160), ramp(160), 0.5, 0, {192, 60}).empty());
    EXPECT_TRUE(WaveformView::layout(ramp(160), ramp(160), 0.5, -3, {192, 60}).empty());
}

// ---- Items in a window ------------------------------------------------------

// Inline QML over a plain white window, made with the module the views use.
class Scene {
public:
    // Registration comes first so that the import resolves. A failure to create the item throws
    // with the QML error text, which makes the test fail with a readable reason. setParentItem
    // only places the root in the window's visual tree; ownership stays with root_.
    Scene(const QByteArray& body, QSize size) {
        pravik::ui::registerTypes();
        QQmlComponent component(&engine_);
        component.setData("import QtQuick\nimport Pravik\n" + body, QUrl());
        root_.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!root_)
            throw std::runtime_error(component.errorString().toStdString());
        window_.setColor(Qt::white);
        window_.resize(size);
        root_->setParentItem(window_.contentItem());
        window_.show();
    }
    // The items go before the window that shows them and the engine that runs their bindings. The
    // order of the members below has the same effect, so keep root_ last.
    ~Scene() { root_.reset(); }

    // Searches the descendants by objectName and not the root itself, which is why the scenes wrap
    // the tested item in a plain Item. Returns null if nothing matches both name and type. The
    // scene keeps ownership, so the pointer must not outlive it.
    template <typename T>
    T* find(const QString& name) const {
        return root_->findChild<T*>(name);
    }
    // Renders the window's current state, so each call reflects property changes made since the
    // last one. The tests index the image with item coordinates, which match its pixels at a
    // device pixel ratio of 1.
    QImage grab() { return window_.grabWindow(); }

private:
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> root_;
};

// Compares red, green and blue separately and ignores alpha. The default tolerance absorbs
// blending and edge smoothing; 0 demands an exact match, used where nothing may be painted.
bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `colour` with its alpha laid over white.
QColor overWhite(QColor colour) {
    const double a = colour.alphaF();
    auto mix = [a](int c) { return int(std::lround(c * a + 255 * (1 - a))); };
    return QColor(mix(colour.red()), mix(colour.green()), mix(colour.blue()));
}

TEST(WaveformViewTest, TakesListsOrNothingFromQmlAndSignalsOnlyRealChanges) {
    pravik::test::QueueFixture f;
    Scene scene("Item { width: 200; height: 60\n"
                "  property var levels: [0.5, 1, 0.25]\n"
                "  WaveformView { objectName: 'wave'; anchors.fill: parent; bars: 46; peaks: parent.levels }\n"
                "  WaveformView { objectName: 'none'; anchors.fill: parent; peaks: undefined; enhanced: null }\n"
                "}\n",
                {200, 60});
    auto* wave = scene.find<WaveformView>(QStringLiteral("wave"));
    auto* none = scene.find<WaveformView>(QStringLiteral("none"));
    ASSERT_TRUE(wave && none);
    EXPECT_EQ(wave->peaks(), (std::vector<float>{0.5f, 1, 0.25f}));
    EXPECT_FALSE(wave->enhanced());
    // Both undefined and null from QML mean no levels, which is kept distinct from an empty list.
    EXPECT_FALSE(none->peaks());
    EXPECT_FALSE(none->enhanced());
    EXPECT_FALSE(none->peaksValue().isValid());
    EXPECT_EQ(wave->peaksValue().toList().size(), 3);

    // The spies are attached after the scene is built, so signals from the initial bindings are
    // not counted.
    QSignalSpy peaks(wave, &WaveformView::peaksChanged);
    QSignalSpy enhanced(wave, &WaveformView::enhancedChanged);
    QSignalSpy progress(wave, &WaveformView::progressChanged);
    QSignalSpy bars(wave, &WaveformView::barsChanged);
    QSignalSpy dimmed(wave, &WaveformView::dimmedChanged);
    // These calls repeat the present values and must stay silent. Progress and dimmed are not set
    // in the QML above, so 0 and false also pin their defaults.
    wave->setPeaksValue(QVariantList{0.5, 1.0, 0.25});
    wave->setEnhanced(std::nullopt);
    wave->setProgress(0);
    wave->setBars(46);
    wave->setDimmed(false);
    EXPECT_EQ(peaks.count() + enhanced.count() + progress.count() + bars.count() + dimmed.count(), 0);

    wave->setPeaks(std::nullopt);
    wave->setEnhancedValue(QVariantList{});  // present but empty is not none
    wave->setProgress(0.5);
    wave->setBars(120);
    wave->setDimmed(true);
    EXPECT_EQ(peaks.count(), 1);
    EXPECT_EQ(enhanced.count(), 1);
    EXPECT_EQ(progress.count(), 1);
    EXPECT_EQ(bars.count(), 1);
    EXPECT_EQ(dimmed.count(), 1);
    // An optional equals an empty vector only if it holds one, so this tells a present but empty
    // result from none.
    EXPECT_EQ(wave->enhanced(), std::vector<float>{});
    EXPECT_FALSE(wave->peaks());
}

TEST(WaveformViewTest, DrawsPlayedAndUnplayedBarsInTheirColours) {
    pravik::test::QueueFixture f;
    // 4 bars of 40 in a 160 × 60 item: bar i spans x 40i + 8.8 … 40i + 31.2.
    Scene scene("Item { width: 160; height: 60\n"
                "  WaveformView { objectName: 'wave'; anchors.fill: parent; bars: 4; progress: 0.5\n"
                "                 peaks: [1, 1, 1, 0]; enhanced: [0.25, 0.25, 1, 1] }\n"
                "}\n",
                {160, 60});
    auto* wave = scene.find<WaveformView>(QStringLiteral("wave"));
    ASSERT_TRUE(wave);
    const QColor played = Theme::accent();
    // The unplayed colour is translucent and has to be blended with the window's white first,
    // while the accent is compared as it is.
    const QColor unplayed = overWhite(wave->unplayedColor());
    const QImage image = scene.grab();
    ASSERT_FALSE(image.isNull());

    // Bars 0 and 1 are played from the result (half height: 15 … 45).
    for (int x : {20, 60}) {
        EXPECT_TRUE(near(image.pixelColor(x, 30), played)) << x;
        EXPECT_TRUE(near(image.pixelColor(x, 17), played)) << x;
        EXPECT_TRUE(near(image.pixelColor(x, 12), Qt::white)) << x;
    }
    // Bar 2 unplayed at full height, bar 3 unplayed at 3 high.
    EXPECT_TRUE(near(image.pixelColor(100, 30), unplayed));
    EXPECT_TRUE(near(image.pixelColor(100, 5), unplayed));
    EXPECT_TRUE(near(image.pixelColor(140, 30), unplayed));
    EXPECT_TRUE(near(image.pixelColor(140, 25), Qt::white));
    // Between bars nothing is drawn.
    EXPECT_TRUE(near(image.pixelColor(40, 30), Qt::white));

    // Dimmed: unplayed bars in white at 60 %, which vanish on white.
    wave->setDimmed(true);
    EXPECT_TRUE(near(scene.grab().pixelColor(100, 30), Qt::white));

    // No bars: nothing at all.
    wave->setDimmed(false);
    // Dimming is switched off again before this because white bars on a white window would pass
    // the check below even if they were still drawn.
    wave->setBars(0);
    const QImage empty = scene.grab();
    // Row 30 is the vertical middle, which even a bar of minimum height would cross, and steps of
    // 4 cannot miss a bar of the earlier 22.4 width.
    for (int x = 0; x < 160; x += 4)
        EXPECT_TRUE(near(empty.pixelColor(x, 30), Qt::white, 0)) << x;
}

// ---- ProgressRing -----------------------------------------------------------

// A 40 × 40 ring at (10, 10) with 4 wide strokes: the circle's top point is
// (30, 10), its right (50, 30), bottom (30, 50), left (10, 30).
QByteArray ringScene(double fraction) {
    return "Item { width: 60; height: 60\n"
           "  ProgressRing { objectName: 'ring'; x: 10; y: 10; width: 40; height: 40; lineWidth: 4; fraction: " +
           QByteArray::number(fraction) + " }\n}\n";
}

TEST(ProgressRingTest, ZeroShowsAShortArcAtTheTopOverTheTrack) {
    pravik::test::QueueFixture f;
    Scene scene(ringScene(0), {60, 60});
    const QImage image = scene.grab();
    const QColor accent = Theme::accent();
    QColor trackColour = Theme::secondary();
    // The track is the secondary colour at a quarter of its own alpha, about 0.14, blended with
    // white for the comparison.
    trackColour.setAlphaF(trackColour.alphaF() * 0.25f);
    const QColor track = overWhite(trackColour);

    // The arc starts at the top and runs clockwise; both halves of the
    // stroke show, also the one outside the item.
    EXPECT_TRUE(near(image.pixelColor(30, 10), accent));
    EXPECT_TRUE(near(image.pixelColor(30, 9), accent));
    EXPECT_TRUE(near(image.pixelColor(31, 11), accent));
    // 2 % of the circle is about 2.5 along it, so 6 further on is track.
    EXPECT_TRUE(near(image.pixelColor(37, 10), track));
    // The point 5 to the left of the top must be track as well, which rules out an arc that runs
    // anticlockwise or is centred on the top.
    for (const QPoint point : {QPoint(50, 30), QPoint(30, 50), QPoint(10, 30), QPoint(30 - 5, 10)})
        EXPECT_TRUE(near(image.pixelColor(point), track)) << point.x() << "," << point.y();
    // Inside and outside the strokes nothing is drawn.
    EXPECT_TRUE(near(image.pixelColor(30, 30), Qt::white, 0));
    EXPECT_TRUE(near(image.pixelColor(30, 5), Qt::white, 0));
}

TEST(ProgressRingTest, OneIsAFullRingInTheAccentColour) {
    pravik::test::QueueFixture f;
    Scene scene(ringScene(1), {60, 60});
    const QImage image = scene.grab();
    // The radius is 20, so the diagonal points lie 20 / √2, about 14, from the centre at 30,
    // giving 16 and 44. The last two points lie near the outer edge of the stroke, outside the
    // item's bounds.
    for (const QPoint point : {QPoint(30, 10), QPoint(50, 30), QPoint(30, 50), QPoint(10, 30), QPoint(16, 16),
                               QPoint(44, 44), QPoint(30, 8), QPoint(51, 30)})
        EXPECT_TRUE(near(image.pixelColor(point), Theme::accent())) << point.x() << "," << point.y();
}

TEST(ProgressRingTest, AQuarterRunsClockwiseFromTheTop) {
    pravik::test::QueueFixture f;
    Scene scene(ringScene(0.25), {60, 60});
    const QImage image = scene.grab();
    // This point is halfway through the first quarter, well away from both ends of the arc, so the
    // shape of the ends does not affect it.
    EXPECT_TRUE(near(image.pixelColor(44, 16), Theme::accent()));  // upper right
    EXPECT_FALSE(near(image.pixelColor(16, 16), Theme::accent())); // upper left
    EXPECT_FALSE(near(image.pixelColor(44, 44), Theme::accent())); // lower right
}

TEST(ProgressRingTest, ChangesAnimateToTheNewFractionAndSignalOnce) {
    pravik::test::QueueFixture f;
    Scene scene(ringScene(0), {60, 60});
    auto* ring = scene.find<ProgressRing>(QStringLiteral("ring"));
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->drawnFraction(), 0);
    QSignalSpy fraction(ring, &ProgressRing::fractionChanged);
    QSignalSpy lineWidth(ring, &ProgressRing::lineWidthChanged);

    // The second call repeats the value and must not signal again. fraction() reports the target
    // at once, while drawnFraction() follows as the animation runs.
    ring->setFraction(1);
    ring->setFraction(1);
    ring->setLineWidth(4);
    EXPECT_EQ(fraction.count(), 1);
    EXPECT_EQ(lineWidth.count(), 0);
    EXPECT_EQ(ring->fraction(), 1);
    EXPECT_LT(ring->drawnFraction(), 1);  // not yet: it eases towards the value
    // The comparison is exact, so the animation has to finish on the target itself and not merely
    // close to it.
    ASSERT_TRUE(pravik::test::waitUntil([&] { return ring->drawnFraction() == 1; }));
    // The leftmost point lies three quarters of the way round, so it takes the accent colour only
    // once the painted arc has followed the value.
    EXPECT_TRUE(near(scene.grab().pixelColor(10, 30), Theme::accent()));

    ring->setLineWidth(2);
    EXPECT_EQ(lineWidth.count(), 1);
}

TEST(ProgressRingTest, RepaintsWhenThePaletteChanges) {
    pravik::test::QueueFixture f;
    Scene scene(ringScene(1), {60, 60});
    const QPalette saved = QGuiApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Highlight, QColor(200, 30, 30));
    QGuiApplication::setPalette(palette);
    // The grab happens while the changed palette is active, and the check waits until the saved
    // one is back, so a failure cannot affect later tests.
    const QColor top = scene.grab().pixelColor(30, 10);
    QGuiApplication::setPalette(saved);
    EXPECT_TRUE(near(top, QColor(200, 30, 30))) << top.name().toStdString();
}

}  // namespace
