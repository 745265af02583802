#include "WaveformView.hpp"

namespace pravik::ui {

WaveformView::WaveformView(QQuickItem* parent) : QQuickPaintedItem(parent) {}
void WaveformView::setPeaks(Levels peaks) { peaks_ = std::move(peaks); }
void WaveformView::setEnhanced(Levels enhanced) { enhanced_ = std::move(enhanced); }
QVariant WaveformView::peaksValue() const { return {}; }
void WaveformView::setPeaksValue(const QVariant&) {}
QVariant WaveformView::enhancedValue() const { return {}; }
void WaveformView::setEnhancedValue(const QVariant&) {}
void WaveformView::setProgress(double progress) { progress_ = progress; }
void WaveformView::setBars(int bars) { bars_ = bars; }
void WaveformView::setDimmed(bool dimmed) { dimmed_ = dimmed; }
void WaveformView::paint(QPainter*) {}

}  // namespace pravik::ui
