#pragma once

#include <QQuickPaintedItem>

class QVariantAnimation;

namespace pravik::ui {

// A circular progress indicator: a faint track and an accent arc growing
// clockwise from the top. The circle is inscribed in the item and both
// strokes are centred on it, so half of each stroke lies outside the item;
// an inner canvas, larger by the line width, draws it unclipped.
class ProgressRing : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(double fraction READ fraction WRITE setFraction NOTIFY fractionChanged)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)

public:
    // Changes of the fraction ease out over this time.
    static constexpr int animationMilliseconds = 250;
    // The arc never gets shorter than this, so a ring at 0 still shows.
    static constexpr double minimumArc = 0.02;

    explicit ProgressRing(QQuickItem* parent = nullptr);
    ~ProgressRing() override;

    double fraction() const { return fraction_; }
    void setFraction(double fraction);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width);
    // The fraction drawn now: it follows `fraction` with the animation.
    double drawnFraction() const { return drawn_; }

    // Draws track and arc in the item's coordinates (the painter may reach
    // beyond the item by half the line width).
    void paint(QPainter* painter) override;

signals:
    void fractionChanged();
    void lineWidthChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void placeCanvas();
    void repaint();

    double fraction_ = 0;
    double lineWidth_ = 3;
    double drawn_ = 0;
    QVariantAnimation* animation_;
    QQuickPaintedItem* canvas_;
};

}  // namespace pravik::ui
