#pragma once

#include <QCoreApplication>

namespace pravik::test {

// One application for the whole test program; queued deliveries need its
// event loop.
inline QCoreApplication& app() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "PravikCoreTests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);  // lives until the process ends
    }
    return *QCoreApplication::instance();
}

} // namespace pravik::test
