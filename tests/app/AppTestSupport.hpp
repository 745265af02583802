#pragma once

#include "QueueModel.hpp"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace pravik::test {

// Runs the event loop until `done` holds; a generous bound makes a broken
// run fail instead of hanging.
inline bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 120'000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done())
            QThread::usleep(500);
    }
    return done();
}

// A short sine tone written by sox.
inline bool makeTone(const std::filesystem::path& out, double seconds = 0.3, int rate = 16000, int channels = 1) {
    const std::string command = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                                " -b 16 '" + out.string() + "' synth " + std::to_string(seconds) + " sine 440 vol 0.3";
    return std::system(command.c_str()) == 0;
}

inline bool allProbed(const QueueModel& model) {
    return !model.isLoadingPreviews() &&
           std::none_of(model.items().begin(), model.items().end(), [](const auto& i) { return i->isProbing(); });
}

} // namespace pravik::test
