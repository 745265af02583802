/*
 * Turns a stored text value into an optional fixed palette for the whole application, and leaves
 * the palette untouched when the value forces nothing.
 */
#include "Appearance.hpp"

#include <QGuiApplication>

namespace pravik {

std::optional<Appearance> forcedAppearance(const DesktopServices& services) {
    // A missing value becomes an empty string, which matches neither name; nor does "Dark",
    // because the comparison is case-sensitive.
    const QString value = services.value(QStringLiteral("TesmoAppearance")).toString();
    if (value == u"dark")
        return Appearance::dark;
    if (value == u"light")
        return Appearance::light;
    return std::nullopt;
}

QPalette palette(Appearance appearance) {
    if (appearance == Appearance::light) {
        // Qt derives the remaining roles from this button colour; the calls below replace the ones
        // that need an exact value.
        QPalette light(QColor(0xec, 0xec, 0xec));
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::Text, Qt::black);
        light.setColor(QPalette::WindowText, Qt::black);
        light.setColor(QPalette::ButtonText, Qt::black);
        light.setColor(QPalette::Highlight, QColor(0x00, 0x7a, 0xff));
        light.setColor(QPalette::HighlightedText, Qt::white);
        return light;
    }
    // The button colour comes first, the window colour second.
    QPalette dark(QColor(0x32, 0x32, 0x32), QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Base, QColor(0x28, 0x28, 0x28));
    dark.setColor(QPalette::AlternateBase, QColor(0x2f, 0x2f, 0x2f));
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::PlaceholderText, QColor(0x8c, 0x8c, 0x8c));
    dark.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    // Without a group, setColor() writes the disabled group too, so these dimmed colours must
    // follow the general ones above or they would be overwritten.
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7a, 0x7a, 0x7a));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x7a, 0x7a, 0x7a));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x7a, 0x7a, 0x7a));
    return dark;
}

void applyForcedAppearance(const DesktopServices& services) {
    if (const auto appearance = forcedAppearance(services))
        QGuiApplication::setPalette(palette(*appearance));
}

}  // namespace pravik
