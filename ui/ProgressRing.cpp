#include "ProgressRing.hpp"

namespace pravik::ui {

ProgressRing::ProgressRing(QQuickItem* parent) : QQuickPaintedItem(parent) {}
void ProgressRing::setFraction(double fraction) { fraction_ = fraction; }
void ProgressRing::setLineWidth(double width) { lineWidth_ = width; }
void ProgressRing::paint(QPainter*) {}

}  // namespace pravik::ui
