/*
 * Draws a row of level bars, split by progress into played and unplayed ones. The setters store a
 * changed input, emit its signal and schedule a repaint; painting then computes all bars afresh
 * through a static layout function that depends on its arguments alone. Values from QML are
 * converted to optional level lists first, so both the C++ and the QML setters share one check for
 * changes.
 */
#include "WaveformView.hpp"

#include "Theme.hpp"

#include <QJSValue>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pravik::ui {

std::vector<WaveformView::Bar> WaveformView::layout(const Levels& peaks, const Levels& enhanced, double progress,
                                                    int bars, QSizeF size) {
    if (bars <= 0)
        return {};
    const auto n = std::size_t(bars);
    const double midY = size.height() * 0.5;
    const double pitch = size.width() / double(n);
    // At 300 wide with 100 bars the pitch is 3, the bar 1.68 and the inset 0.66. Below a pitch of
    // 1.5 the minimum width wins, the inset turns negative and bars overlap.
    const double barWidth = std::max(pitch * 0.56, 1.5);
    const double inset = (pitch - barWidth) * 0.5;
    auto rect = [&](std::size_t i, double height) {
        return QRectF(inset + pitch * double(i), midY - height / 2, barWidth, height);
    };

    std::vector<Bar> result(n);
    // Without source levels the bars stay unplayed with empty ranges, whatever the progress or the
    // enhanced levels.
    if (!peaks || peaks->empty()) {
        for (std::size_t i = 0; i < n; ++i)
            result[i].rect = rect(i, minimumBarHeight);
        return result;
    }

    // The source's loudest level is the reference for both sets of levels.
    float reference = 0.0001f;
    // The small starting value keeps the division below defined when all levels are zero.
    for (float value : *peaks)
        reference = std::max(reference, value);

    for (std::size_t i = 0; i < n; ++i) {
        Bar& bar = result[i];
        // A bar counts as played once progress reaches its centre: of 4 bars at 0.5, the centres
        // 0.125 and 0.375 are passed, so two are played.
        bar.played = (double(i) + 0.5) / double(n) <= progress;
        const std::vector<float>& values = bar.played && enhanced ? *enhanced : *peaks;
        const std::size_t m = values.size();
        // Integer division spreads the levels without gaps: 10 levels over 4 bars give 0-2, 2-5,
        // 5-7 and 7-10.
        bar.start = i * m / n;
        // With fewer levels than bars, start + 1 keeps each range from being empty, so neighbours
        // repeat a level: 2 levels over 4 bars start at 0, 0, 1, 1.
        bar.end = std::min(m, std::max(bar.start + 1, (i + 1) * m / n));
        double level = 0;
        // Zero is possible only for an enhanced list that is present but empty; max_element must
        // not be dereferenced then, and the bar gets the minimum height.
        if (m > 0) {
            const float loudest = *std::max_element(values.begin() + std::ptrdiff_t(bar.start),
                                                    values.begin() + std::ptrdiff_t(bar.end));
            level = std::clamp(double(loudest) / double(reference), 0.0, 1.0);
        }
        // The square root lifts quiet passages: a level of 0.25 fills half the height, 0.01 a
        // tenth.
        bar.rect = rect(i, std::max(size.height() * std::sqrt(level), minimumBarHeight));
    }
    return result;
}

WaveformView::WaveformView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setOpaquePainting(false);
    connect(&Theme::shared(), &Theme::changed, this, [this] { update(); });
}

WaveformView::Levels WaveformView::levelsFrom(const QVariant& value) {
    QVariant plain = value;
    // JavaScript values can arrive wrapped in a QJSValue; unwrapping first lets the checks below
    // see the list, or nothing for undefined.
    if (plain.metaType() == QMetaType::fromType<QJSValue>())
        plain = plain.value<QJSValue>().toVariant();
    if (!plain.isValid() || plain.isNull())
        return std::nullopt;
    // Levels already in their C++ form are taken directly, without a detour through a variant per
    // number.
    if (plain.metaType() == QMetaType::fromType<std::vector<float>>())
        return plain.value<std::vector<float>>();
    if (!plain.canConvert<QVariantList>())
        return std::nullopt;
    const QVariantList list = plain.toList();
    std::vector<float> levels;
    levels.reserve(std::size_t(list.size()));
    // An entry that cannot be read as a number becomes 0.
    for (const QVariant& item : list)
        levels.push_back(item.toFloat());
    // An empty list yields levels that are present but empty, which differs from none when the
    // enhanced levels are chosen.
    return levels;
}

QVariant WaveformView::valueOf(const Levels& levels) {
    if (!levels)
        return {};
    QVariantList list;
    list.reserve(qsizetype(levels->size()));
    for (float value : *levels)
        list.push_back(double(value));
    return list;
}

void WaveformView::setPeaks(Levels peaks) {
    // Compares the contents, so a binding that delivers an equal list again causes neither a
    // signal nor a repaint.
    if (peaks == peaks_)
        return;
    peaks_ = std::move(peaks);
    emit peaksChanged();
    update();
}

void WaveformView::setEnhanced(Levels enhanced) {
    if (enhanced == enhanced_)
        return;
    enhanced_ = std::move(enhanced);
    emit enhancedChanged();
    update();
}

QVariant WaveformView::peaksValue() const { return valueOf(peaks_); }
void WaveformView::setPeaksValue(const QVariant& value) { setPeaks(levelsFrom(value)); }
QVariant WaveformView::enhancedValue() const { return valueOf(enhanced_); }
void WaveformView::setEnhancedValue(const QVariant& value) { setEnhanced(levelsFrom(value)); }

void WaveformView::setProgress(double progress) {
    if (progress == progress_)
        return;
    progress_ = progress;
    emit progressChanged();
    update();
}

void WaveformView::setBars(int bars) {
    // Limited before the comparison, so a negative count on a view with 0 bars changes nothing.
    bars = std::max(bars, 0);
    if (bars == bars_)
        return;
    bars_ = bars;
    emit barsChanged();
    update();
}

void WaveformView::setDimmed(bool dimmed) {
    if (dimmed == dimmed_)
        return;
    dimmed_ = dimmed;
    emit dimmedChanged();
    update();
}

QColor WaveformView::playedColor() const { return Theme::accent(); }

QColor WaveformView::unplayedColor() const {
    // The dimmed colour is a fixed translucent white that does not follow the palette.
    if (dimmed_)
        return QColor::fromRgbF(1, 1, 1, 0.6f);
    QColor color = Theme::secondary();
    color.setAlphaF(color.alphaF() * 0.45f);
    return color;
}

void WaveformView::paint(QPainter* painter) {
    // Uses the size at the time of painting, so there is no stored layout to invalidate on a
    // resize.
    const auto bars = layout(peaks_, enhanced_, progress_, bars_, size());
    if (bars.empty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const QBrush played(playedColor());
    const QBrush unplayed(unplayedColor());
    for (const Bar& bar : bars) {
        // Half the bar's width, but never more than half its height, so
        // short wide bars stay capsules rather than ellipses.
        const double radius = std::min(bar.rect.width(), bar.rect.height()) * 0.5;
        painter->setBrush(bar.played ? played : unplayed);
        painter->drawRoundedRect(bar.rect, radius, radius);
    }
}

}  // namespace pravik::ui
