/*
 * Draws a circular progress indicator through a child canvas that is larger than the ring, so
 * strokes reaching over the edge are not clipped. A new fraction starts an animation whose steps
 * update the drawn value and ask the canvas to repaint; the canvas then calls back into the ring's
 * own paint. Size and line width both determine the canvas geometry, so a change to either has to
 * place it again.
 */
#include "ProgressRing.hpp"

#include "Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace pravik::ui {

namespace {

// Extra room around the strokes for their antialiased edges.
constexpr double canvasMargin = 1;

// Paints the ring's drawing into an area that extends beyond the ring by
// half a line width (plus a margin) on every side.
class RingCanvas : public QQuickPaintedItem {
public:
    // The ring is both visual parent and owner, so the plain pointer stays valid as long as the
    // canvas exists.
    explicit RingCanvas(ProgressRing* ring) : QQuickPaintedItem(ring), ring_(ring) {
        setAntialiasing(true);
        setOpaquePainting(false);
    }

    void paint(QPainter* painter) override {
        // The canvas sits at a negative offset; undoing it puts the origin at the ring's corner,
        // where ProgressRing::paint expects it.
        painter->translate(-x(), -y());
        ring_->paint(painter);
    }

private:
    ProgressRing* ring_;
};

}  // namespace

ProgressRing::ProgressRing(QQuickItem* parent)
    : QQuickPaintedItem(parent), animation_(new QVariantAnimation(this)), canvas_(new RingCanvas(this)) {
    // The ring draws through its canvas only.
    setFlag(ItemHasContents, false);
    animation_->setDuration(animationMilliseconds);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        drawn_ = value.toDouble();
        repaint();
    });
    // The colours are read while painting, so a repaint is enough to pick up a new palette.
    connect(&Theme::shared(), &Theme::changed, this, &ProgressRing::repaint);
    placeCanvas();
}

ProgressRing::~ProgressRing() = default;

void ProgressRing::setFraction(double fraction) {
    if (fraction == fraction_)
        return;
    fraction_ = fraction;
    emit fractionChanged();
    animation_->stop();
    // The first value (set while the item is being made) is shown at once.
    if (!isComponentComplete()) {
        drawn_ = fraction_;
        repaint();
        return;
    }
    // Starts from the value on screen, so a change during a running animation continues from there
    // instead of jumping.
    animation_->setStartValue(drawn_);
    animation_->setEndValue(fraction_);
    animation_->start();
}

void ProgressRing::setLineWidth(double width) {
    if (width == lineWidth_)
        return;
    lineWidth_ = width;
    emit lineWidthChanged();
    // The stroke's reach beyond the item depends on its width, so the canvas must be resized as
    // well as redrawn.
    placeCanvas();
    repaint();
}

void ProgressRing::componentComplete() {
    // The base call marks the item complete, which is what setFraction checks before it animates.
    QQuickPaintedItem::componentComplete();
    placeCanvas();
}

void ProgressRing::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    placeCanvas();
}

void ProgressRing::placeCanvas() {
    // A line width of 3 reaches 1.5 + 1 = 2.5, so a ring of 40 gets a canvas of 45. Negative
    // widths count as 0.
    const double reach = std::max(lineWidth_, 0.0) * 0.5 + canvasMargin;
    canvas_->setPosition({-reach, -reach});
    canvas_->setSize({width() + 2 * reach, height() + 2 * reach});
    canvas_->update();
}

// Updating the ring itself would draw nothing, as it has no contents of its own.
void ProgressRing::repaint() { canvas_->update(); }

void ProgressRing::paint(QPainter* painter) {
    const double diameter = std::min(width(), height());
    if (diameter <= 0 || lineWidth_ <= 0)
        return;
    const QRectF circle((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);

    QColor trackColor = Theme::secondary();
    // Multiplies the existing alpha instead of replacing it, since the secondary colour is already
    // translucent.
    trackColor.setAlphaF(trackColor.alphaF() * 0.25f);
    QPen track(trackColor, lineWidth_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    track.setMiterLimit(10);
    painter->setPen(track);
    painter->drawEllipse(circle);

    // From the top, clockwise (negative sweep in Qt's counter-clockwise
    // angles).
    const double length = std::isfinite(drawn_) ? std::clamp(drawn_, minimumArc, 1.0) : minimumArc;
    QPainterPath arc;
    // Moves to the top of the circle first; otherwise arcTo would draw a line there from the
    // path's origin. A length of 0.25 sweeps -90 degrees and ends at the right; the minimum of
    // 0.02 gives 7.2 degrees.
    arc.arcMoveTo(circle, 90);
    arc.arcTo(circle, 90, -360 * length);
    QPen accent(Theme::accent(), lineWidth_, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    accent.setMiterLimit(10);
    painter->setPen(accent);
    painter->drawPath(arc);
}

}  // namespace pravik::ui
