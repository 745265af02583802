#pragma once

#include <QList>
#include <QQuickPaintedItem>
#include <QVariant>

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

    void paint(QPainter* painter) override;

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
