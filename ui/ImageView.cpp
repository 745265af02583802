/*
 * Draws an image so that it covers its item, cropped around the centre and optionally with rounded
 * corners. Setting an image drops the scaled copy and schedules a repaint; painting rebuilds that
 * copy when the pixel size or the image differs, then draws from it.
 */
#include "ImageView.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace pravik::ui {

ImageView::ImageView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void ImageView::setImage(const QImage& image) {
    // Cache keys identify image data without comparing pixels, so a separately made image with
    // equal content counts as new.
    if (image.cacheKey() == image_.cacheKey() || (image.isNull() && image_.isNull()))
        return;
    image_ = image;
    scaled_ = {};
    emit imageChanged();
    update();
}

void ImageView::setRadius(qreal radius) {
    if (radius == radius_)
        return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

QRectF ImageView::coveredSource(QSizeF imageSize, QSizeF targetSize) {
    if (imageSize.isEmpty() || targetSize.isEmpty())
        return {};
    // The larger ratio makes both sides reach the target: 400x300 into 160x90 takes 0.4, not 0.3,
    // so 400x225 is used, starting at y 37.5.
    const double scale = std::max(targetSize.width() / imageSize.width(), targetSize.height() / imageSize.height());
    const QSizeF covered(targetSize.width() / scale, targetSize.height() / scale);
    return {(imageSize.width() - covered.width()) / 2, (imageSize.height() - covered.height()) / 2, covered.width(),
            covered.height()};
}

void ImageView::paint(QPainter* painter) {
    const QRectF target(0, 0, width(), height());
    if (image_.isNull() || target.isEmpty())
        return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Device pixels, so the picture stays sharp on scaled displays; rounded up and at least 1,
    // since a scaled copy needs a size.
    const QSize pixels(std::max(1, int(std::ceil(target.width() * ratio))),
                       std::max(1, int(std::ceil(target.height() * ratio))));
    if (scaled_.size() != pixels || scaledKey_ != image_.cacheKey()) {
        // toAlignedRect rounds outwards and could pass the edge, where copy() would add blank
        // pixels; the intersection prevents that.
        const QRect source = coveredSource(image_.size(), target.size()).toAlignedRect() & image_.rect();
        // The crop already has the target's proportions up to rounding, so the aspect ratio can be
        // ignored here.
        scaled_ = image_.copy(source).scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaledKey_ = image_.cacheKey();
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (radius_ > 0) {
        // Filling the rounded shape with the picture keeps its corners
        // anti-aliased, which a clip path would not.
        QBrush brush(scaled_);
        // The brush texture is measured in device pixels; an item 100 wide at ratio 2 has 200 of
        // them and needs a factor of 0.5.
        brush.setTransform(QTransform::fromScale(target.width() / pixels.width(), target.height() / pixels.height()));
        painter->setPen(Qt::NoPen);
        painter->setBrush(brush);
        painter->drawRoundedRect(target, radius_, radius_);
    } else {
        painter->drawImage(target, scaled_);
    }
    painter->restore();
}

}  // namespace pravik::ui
