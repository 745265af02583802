#include "ImageView.hpp"

namespace pravik::ui {

ImageView::ImageView(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void ImageView::setImage(const QImage& image) {
    if (image.cacheKey() == image_.cacheKey())
        return;
    image_ = image;
    emit imageChanged();
    update();
}

void ImageView::paint(QPainter*) {}

}  // namespace pravik::ui
