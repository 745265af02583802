#pragma once

#include <QImage>
#include <QQuickPaintedItem>

namespace pravik::ui {

// Shows a QImage (a video's thumbnail) filling the item.
class ImageView : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
public:
    explicit ImageView(QQuickItem* parent = nullptr);
    const QImage& image() const { return image_; }
    void setImage(const QImage& image);
    void paint(QPainter* painter) override;
signals:
    void imageChanged();
private:
    QImage image_;
};

}  // namespace pravik::ui
