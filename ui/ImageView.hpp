#pragma once

#include <QImage>
#include <QQuickPaintedItem>

namespace pravik::ui {

// Shows a QImage (a video's thumbnail) filling the item: scaled with its
// aspect ratio kept until it covers the item, centred, the overflow cut off,
// inside corners rounded by `radius`.
class ImageView : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage RESET clearImage NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    explicit ImageView(QQuickItem* parent = nullptr);
    const QImage& image() const { return image_; }
    void setImage(const QImage& image);
    // Assigning undefined in QML lands here.
    void clearImage() { setImage({}); }
    bool hasImage() const { return !image_.isNull(); }
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    void paint(QPainter* painter) override;

    // The part of an image of `imageSize` that covers a target of
    // `targetSize` when scaled to fill it with the aspect ratio kept.
    static QRectF coveredSource(QSizeF imageSize, QSizeF targetSize);

signals:
    void imageChanged();
    void radiusChanged();

private:
    QImage image_;
    qreal radius_ = 0;
    // The covered part scaled once to the drawn pixel size, so repaints at
    // the same size only copy it.
    QImage scaled_;
    qint64 scaledKey_ = 0;
};

}  // namespace pravik::ui
