#pragma once

#include <QFont>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariant>

namespace pravik::ui {

// Text formats of the interface. The functions are usable from C++; the
// object exposes them to QML as the singleton "Format".
class Format : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // 3:05, 1:02:05; "0:00" for anything not above 0.
    Q_INVOKABLE static QString duration(double seconds);
    // 44.1 kHz, 48 kHz in the interface's locale.
    Q_INVOKABLE static QString rate(double hertz);
    // "Mono", "Stereo", or the count and " ch".
    Q_INVOKABLE static QString channels(int count);
    // An approximate duration in short units, optionally as time remaining.
    Q_INVOKABLE static QString timeEstimate(double seconds, bool remaining);
    // A span of time in short units ("1 hr, 5 min", "45 sec"), at most two
    // units, using only the units named in `units` ("h", "m", "s" in any
    // combination, e.g. "ms"); the value is rounded to the smallest unit
    // shown. Optionally with the approximation and time-remaining phrases.
    // Empty for a value that is not finite or when no unit is allowed.
    Q_INVOKABLE static QString components(double seconds, const QString& units, bool approximate = false,
                                          bool remaining = false);
    // A key sequence as the desktop writes it in menus ("Ctrl+O", in German
    // "Strg+O"); given as text or as a standard key. Empty for none.
    Q_INVOKABLE static QString shortcut(const QVariant& sequence);
    // `text` as it fits on one line `width` wide in `font`: whole, or cut
    // after the last word that fits, with an ellipsis; a first word too long
    // for the line is cut within.
    Q_INVOKABLE static QString elideWords(const QString& text, const QFont& font, double width);
    // The user's region with the language the interface runs in.
    static const QLocale& locale();
    // The name of that locale for QML ("en_GB"), for Qt.locale(name) when
    // formatting numbers such as percentages.
    Q_INVOKABLE static QString localeName() { return locale().name(); }
    // The user's home folder, for showing paths inside it with a tilde.
    Q_PROPERTY(QString homeFolder READ homeFolder CONSTANT)
    static QString homeFolder();
};

}  // namespace pravik::ui
