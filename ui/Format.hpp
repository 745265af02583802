#pragma once

#include <QLocale>
#include <QObject>
#include <QString>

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
    // The user's region with the language the interface runs in.
    static const QLocale& locale();
};

}  // namespace pravik::ui
