/*
 * Turns numbers, key sequences and overlong text into the strings the interface shows. Numbers are
 * written through one shared locale, except in the clock format, which keeps plain ASCII digits.
 * Time estimates pick only a rounding step and the permitted units, then leave the splitting, the
 * carrying between units and the wording to the general span formatter. The cached locale is the
 * only state, so the interface language must be settled before the first call that needs it.
 */
#include "Format.hpp"

#include "AppLanguage.hpp"

#include <QDir>
#include <QFontMetricsF>
#include <QKeySequence>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace pravik::ui {

namespace {

// Nearest integer, halves away from zero.
std::int64_t nearest(double value) { return std::llround(value); }

}  // namespace

QString Format::elideWords(const QString& text, const QFont& font, double width) {
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString ellipsis = QStringLiteral("…");
    // Longest first: each space ends a candidate, without the separators
    // (" · ", ",") that stood before the cut.
    for (qsizetype end = text.lastIndexOf(u' '); end > 0; end = text.lastIndexOf(u' ', end - 1)) {
        // The loop keeps end above 0, so the step's end - 1 is never negative; lastIndexOf would
        // take -1 as the last character and start over.
        QString head = text.left(end);
        while (!head.isEmpty() && (head.back().isSpace() || head.back() == u'·' || head.back() == u',' ||
                                   head.back() == u';' || head.back() == u':'))
            head.chop(1);
        // The head is empty when only separators stood before the cut; such a cut would show a
        // bare ellipsis.
        if (!head.isEmpty() && metrics.horizontalAdvance(head + ellipsis) <= width)
            return head + ellipsis;
    }
    // Reached when no cut at a space fits, as with a single long word; this one cuts between
    // characters.
    return metrics.elidedText(text, Qt::ElideRight, width);
}

QString Format::shortcut(const QVariant& sequence) {
    // Stays empty for a variant of no accepted kind, which gives an empty string.
    QKeySequence keys;
    // Text has to be tested before the int conversion, because a QString variant also reports that
    // it can convert to int.
    if (sequence.typeId() == QMetaType::QString)
        keys = QKeySequence(sequence.toString(), QKeySequence::PortableText);
    else if (sequence.typeId() == QMetaType::QKeySequence)
        keys = sequence.value<QKeySequence>();
    else if (sequence.canConvert<int>())
        keys = QKeySequence(QKeySequence::StandardKey(sequence.toInt()));
    return keys.toString(QKeySequence::NativeText);
}

QString Format::duration(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0)
        return QStringLiteral("0:00");
    // Rounding comes before the split so that seconds carry over: 59.6 becomes 60 and shows 1:00,
    // and 3599.5 already takes the form with hours, 1:00:00.
    const std::int64_t n = nearest(seconds);
    // Plain ASCII digits whatever the locale: QString::asprintf never
    // localises.
    if (n < 3600)
        return QString::asprintf("%lld:%02lld", static_cast<long long>(n / 60), static_cast<long long>(n % 60));
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(n / 3600),
                             static_cast<long long>((n / 60) % 60), static_cast<long long>(n % 60));
}

QString Format::rate(double hertz) {
    const double kilohertz = hertz / 1000;
    // At most one fraction digit, and none when it would be a zero; ties go
    // to the even digit, as number formatters usually round.
    const double rounded = std::nearbyint(kilohertz * 10) / 10;
    // 44100 gives 441 / 10 = 44.1 and keeps its digit; 11025 gives 110.25, rounded to 110, hence
    // 11 with no digit.
    const bool whole = std::abs(rounded - std::round(rounded)) < 1e-9;
    const QString number = locale().toString(rounded, 'f', whole ? 0 : 1);
    return tr("%1 kHz", "sample rate in kilohertz").arg(number);
}

QString Format::channels(int count) {
    if (count == 2)
        return tr("Stereo");
    if (count == 1)
        return tr("Mono");
    // The count goes in twice: as a number to select the plural form and as localised text for %1.
    // Zero and negative counts also end here.
    return tr("%1 ch", "channel count", count).arg(locale().toString(count));
}

QString Format::timeEstimate(double seconds, bool remaining) {
    if (!std::isfinite(seconds))
        return {};
    // Steps of ten seconds, never below ten: 44 becomes 40, while 3 or a negative value becomes
    // 10.
    if (seconds < 60)
        return components(double(std::max<std::int64_t>(nearest(seconds / 10) * 10, 10)), QStringLiteral("s"), true,
                          remaining);
    // Whole minutes: 100 seconds become 120, shown as 2 min.
    if (seconds < 3600)
        return components(double(nearest(seconds / 60) * 60), QStringLiteral("m"), true, remaining);
    // Steps of five minutes: 4000 seconds become 3900, shown as 1 hr, 5 min.
    return components(double(nearest(seconds / 300) * 300), QStringLiteral("hm"), true, remaining);
}

QString Format::components(double seconds, const QString& units, bool approximate, bool remaining) {
    // Must stay ordered from largest to smallest; the code below takes the last allowed entry as
    // the smallest unit and the following entry as the next smaller one.
    static constexpr std::array<std::pair<char16_t, std::int64_t>, 3> all{{{u'h', 3600}, {u'm', 60}, {u's', 1}}};
    std::vector<std::pair<char16_t, std::int64_t>> allowed;
    // Filtering this table makes the order and repetition of letters in `units` irrelevant.
    for (const auto& unit : all)
        if (units.contains(QChar(unit.first)))
            allowed.push_back(unit);
    if (allowed.empty() || !std::isfinite(seconds))
        return {};

    // Round to the smallest allowed unit, then show the largest non-zero
    // unit and, at most, the next allowed one (rounded, carrying over when
    // it fills the larger unit). Zero units are left out; a zero span
    // shows the smallest unit.
    const std::int64_t smallest = allowed.back().second;
    // Works on the magnitude; the sign is put back at the end.
    const std::int64_t total = nearest(std::abs(seconds) / double(smallest)) * smallest;
    std::size_t first = 0;
    // Stops at the last allowed unit even if the total is smaller, so zero still has a unit to
    // show.
    while (first + 1 < allowed.size() && total < allowed[first].second)
        ++first;
    std::vector<std::pair<char16_t, std::int64_t>> parts{{allowed[first].first, total / allowed[first].second}};
    if (first + 1 < allowed.size()) {
        const auto [letter, length] = allowed[first + 1];
        // With all units allowed, 3725 gives 1 hr and a rest of 125, which rounds to 2 min; the 5
        // seconds are dropped.
        std::int64_t count = nearest(double(total - parts[0].second * allowed[first].second) / double(length));
        // 7170 gives 1 hr and a rest of 3570, or 59.5 minutes, rounded to 60; that fills the hour,
        // so the result is 2 hr.
        if (count * length >= allowed[first].second) {
            parts[0].second += 1;
            count = 0;
        }
        if (count != 0)
            parts.emplace_back(letter, count);
    }

    QStringList texts;
    for (const auto& [letter, count] : parts) {
        const QString number = locale().toString(qlonglong(count));
        // tr() takes an int for the plural form, so the count is capped before narrowing; the
        // printed number keeps its full value.
        const int n = int(std::min<std::int64_t>(count, 1 << 30));
        if (letter == u'h')
            texts << tr("%1 hr", "short unit of hours", n).arg(number);
        else if (letter == u'm')
            texts << tr("%1 min", "short unit of minutes", n).arg(number);
        else
            texts << tr("%1 sec", "short unit of seconds", n).arg(number);
    }
    QString text = texts.size() == 2 ? tr("%1, %2", "two units of a time span").arg(texts[0], texts[1]) : texts[0];
    // The test on total keeps a minus sign off a value that rounded to zero, such as -0.3 in
    // seconds.
    if (seconds < 0 && total > 0)
        text.prepend(locale().negativeSign());
    // The combined case comes first, since each later test looks at one flag alone.
    if (approximate && remaining)
        return tr("About %1 remaining", "approximate time left").arg(text);
    if (approximate)
        return tr("About %1", "approximate time span").arg(text);
    if (remaining)
        return tr("%1 remaining", "time left").arg(text);
    return text;
}

// Built on the first call and kept, so a later change of language or region is not picked up.
const QLocale& Format::locale() {
    static const QLocale value = [] {
        QString code = AppLanguage::interfaceLanguage();
        if (code.isEmpty())
            code = QStringLiteral("en");
        const QLocale language(code);
        // Language and script come from the interface, the territory from the system: "de" on a
        // system set to Austria gives de_AT.
        return QLocale(language.language(), language.script(), QLocale::system().territory());
    }();
    return value;
}

QString Format::homeFolder() { return QDir::homePath(); }

}  // namespace pravik::ui
