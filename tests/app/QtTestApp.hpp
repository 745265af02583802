#pragma once

#include <QApplication>

namespace pravik::test {

// One application for the whole test program, drawing off screen; queued
// deliveries need its event loop and the panels need a widget application.
inline QApplication& app() {
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "PravikCoreTests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives until the process ends
    }
    return *qApp;
}

} // namespace pravik::test
