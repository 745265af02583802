#pragma once

#include <QColor>
#include <QObject>

namespace pravik::ui {

// The five colours every window shares, taken from the application palette
// so they follow the light or dark appearance.
class Theme : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor window READ window NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor well READ well NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    // The secondary text colour of the platform (labels, unplayed bars).
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)

public:
    explicit Theme(QObject* parent = nullptr);

    static QColor accent();
    static QColor window();
    static QColor surface();
    static QColor well();
    static QColor border();
    static QColor secondary();

    // One process-wide instance for C++ items that repaint when the palette
    // changes (an event filter on the application sees every event, so
    // there should be few of them).
    static Theme& shared();

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace pravik::ui
