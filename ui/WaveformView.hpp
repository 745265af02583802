#pragma once

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QVariant>

#include <cstddef>
#include <optional>
#include <vector>

namespace pravik::ui {

// Bar waveform of a source, with the bars left of `progress` drawn as
// played (from the result's levels when given). Drawn in one pass.
class WaveformView : public QQuickPaintedItem {
    Q_OBJECT
    // Lists of numbers, or undefined for none.
    Q_PROPERTY(QVariant peaks READ peaksValue WRITE setPeaksValue NOTIFY peaksChanged)
    Q_PROPERTY(QVariant enhanced READ enhancedValue WRITE setEnhancedValue NOTIFY enhancedChanged)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(int bars READ bars WRITE setBars NOTIFY barsChanged)
    Q_PROPERTY(bool dimmed READ dimmed WRITE setDimmed NOTIFY dimmedChanged)

public:
    using Levels = std::optional<std::vector<float>>;

    // Height of a silent bar, and of every bar when there are no levels.
    static constexpr double minimumBarHeight = 3;

    // One bar as drawn: whether it counts as played, the half-open range
    // [start, end) of the levels it shows (from `enhanced` when played and
    // present, else from `peaks`), and its rectangle in the item.
    struct Bar {
        bool played = false;
        std::size_t start = 0;
        std::size_t end = 0;
        QRectF rect;
        bool operator==(const Bar&) const = default;
    };

    // The bars for the given inputs in an item of `size`; empty for no
    // bars. Heights are scaled against the loudest source level, so a
    // louder result is cut at the full height.
    static std::vector<Bar> layout(const Levels& peaks, const Levels& enhanced, double progress, int bars,
                                   QSizeF size);

    explicit WaveformView(QQuickItem* parent = nullptr);

    const Levels& peaks() const { return peaks_; }
    void setPeaks(Levels peaks);
    const Levels& enhanced() const { return enhanced_; }
    void setEnhanced(Levels enhanced);
    QVariant peaksValue() const;
    void setPeaksValue(const QVariant& value);
    QVariant enhancedValue() const;
    void setEnhancedValue(const QVariant& value);
    double progress() const { return progress_; }
    void setProgress(double progress);
    int bars() const { return bars_; }
    void setBars(int bars);
    bool dimmed() const { return dimmed_; }
    void setDimmed(bool dimmed);

    QColor playedColor() const;
    QColor unplayedColor() const;

    void paint(QPainter* painter) override;

    // Levels from a QML value: a list of numbers, or undefined/null (none).
    static Levels levelsFrom(const QVariant& value);
    static QVariant valueOf(const Levels& levels);

signals:
    void peaksChanged();
    void enhancedChanged();
    void progressChanged();
    void barsChanged();
    void dimmedChanged();

private:
    Levels peaks_;
    Levels enhanced_;
    double progress_ = 0;
    int bars_ = 0;
    bool dimmed_ = false;
};

}  // namespace pravik::ui
