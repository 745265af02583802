#include "Theme.hpp"

#include <QGuiApplication>
#include <QPalette>

namespace pravik::ui {

Theme::Theme(QObject* parent) : QObject(parent) {}

QColor Theme::accent() { return QGuiApplication::palette().color(QPalette::Highlight); }
QColor Theme::window() { return QGuiApplication::palette().color(QPalette::Window); }
QColor Theme::surface() { return QGuiApplication::palette().color(QPalette::Base); }
QColor Theme::well() { return QGuiApplication::palette().color(QPalette::Text); }
QColor Theme::border() { return QGuiApplication::palette().color(QPalette::Text); }
QColor Theme::secondary() { return QGuiApplication::palette().color(QPalette::PlaceholderText); }

bool Theme::eventFilter(QObject* watched, QEvent* event) { return QObject::eventFilter(watched, event); }

}  // namespace pravik::ui
