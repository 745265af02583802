#include "Theme.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace pravik::ui {

namespace {

QColor role(QPalette::ColorRole colorRole) { return QGuiApplication::palette().color(QPalette::Active, colorRole); }

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

}  // namespace

Theme::Theme(QObject* parent) : QObject(parent) {
    // The palette follows the appearance (and the forced one at launch);
    // bindings to the colours must be re-evaluated when it changes.
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

Theme& Theme::shared() {
    static Theme* const instance = new Theme(QCoreApplication::instance());
    return *instance;
}

// Read from the palette on every call rather than cached, so a palette set
// after the first use (a forced appearance, a system theme change) is seen.
QColor Theme::accent() { return role(QPalette::Highlight); }
QColor Theme::window() { return role(QPalette::Window); }
QColor Theme::surface() { return role(QPalette::Base); }
QColor Theme::well() { return withOpacity(role(QPalette::Text), 0.06); }
QColor Theme::border() { return withOpacity(role(QPalette::Text), 0.15); }
QColor Theme::secondary() { return withOpacity(role(QPalette::Text), 0.55); }

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        emit changed();
    return QObject::eventFilter(watched, event);
}

}  // namespace pravik::ui
