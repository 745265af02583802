#pragma once

#include <QQuickPaintedItem>

namespace pravik::ui {

// A circular progress indicator: a faint track and an accent arc growing
// clockwise from the top.
class ProgressRing : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(double fraction READ fraction WRITE setFraction NOTIFY fractionChanged)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)

public:
    explicit ProgressRing(QQuickItem* parent = nullptr);

    double fraction() const { return fraction_; }
    void setFraction(double fraction);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width);

    void paint(QPainter* painter) override;

signals:
    void fractionChanged();
    void lineWidthChanged();

private:
    double fraction_ = 0;
    double lineWidth_ = 3;
};

}  // namespace pravik::ui
