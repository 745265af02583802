// How long Stop and Quit take to end the work, at 16 and 48 kHz, fast and
// high quality, on a checkpoint given on the command line:
//   Stop: from the request to the return of the pipeline's call, stopped at
//         several moments of the enhancement;
//   Quit: from the request to the end of the queue and of the thread pool
//         (what the process waits for before it ends), while a file is
//         enhanced and while the model warms up after launch.
//
//   tesmo-stop-bench <model.safetensors> [seconds of audio, default 20]

#include "BatchProcessor.hpp"
#include "DesktopServices.hpp"
#include "MediaEncoder.hpp"
#include "MediaInfo.hpp"
#include "QueueItem.hpp"
#include "QueueModel.hpp"

#include <QCoreApplication>
#include <QSettings>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A window-less desktop: the queue needs stored values and nothing else.
class QuietServices : public pravik::DesktopServices {
public:
    using DesktopServices::DesktopServices;
    // An empty optional, the same as a panel closed without a choice.
    std::optional<std::vector<fs::path>> runOpenPanel(const pravik::OpenPanelRequest&) override { return {}; }
    // Answers at once, so no run waits for a person.
    pravik::AlertResponse runAlert(const pravik::AlertRequest&) override { return pravik::AlertResponse::firstButton; }
    void reveal(const std::vector<fs::path>&) override {}
    void open(const fs::path&) override {}
    bool isActive() const override { return true; }
    void activate() override {}
    void requestAttention() override {}
    void announce(const QString&) override {}
};

// Speech-like enough for the network: two tones and a little noise.
fs::path makeSource(const fs::path& folder, int rate, double seconds) {
    // One plane makes the file mono; 20 s at 16000 Hz gives 320000 samples.
    std::vector<float> plane(static_cast<std::size_t>(rate * seconds));
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < plane.size(); ++i) {
        // The fixed start value and the wrap of unsigned arithmetic give the same noise in every
        // run. The upper 24 bits scale to -0.5 ... 0.5 and then to at most 0.01, so the sum peaks
        // near 0.31 and stays clear of clipping.
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        plane[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220 * t) +
                                      0.1 * std::sin(2 * std::numbers::pi * 1230 * t) +
                                      0.02 * (static_cast<double>(state >> 8) / (1 << 24) - 0.5));
    }
    const fs::path out = folder / ("source-" + std::to_string(rate) + ".wav");
    fs::remove(out);
    const std::vector<std::vector<float>> planes{std::move(plane)};
    tesmo::MediaEncoder::writeAudio(planes, rate, tesmo::OutputPlan::Codec::pcm(16, false, false), std::nullopt, out);
    return out;
}

struct Figures {
    std::vector<double> ms;
    void print(const char* what) const {
        // Happens when every stop came too late to count; there would be no minimum to read and a
        // division by zero.
        if (ms.empty())
            return;
        const auto [low, high] = std::minmax_element(ms.begin(), ms.end());
        double sum = 0;
        for (const double m : ms)
            sum += m;
        std::printf("    %-34s mean %7.1f ms   min %7.1f   max %7.1f   (%zu runs)\n", what, sum / ms.size(), *low, *high,
                    ms.size());
    }
};

// Stops the pipeline `delay` seconds after the enhancement began.
double stopOnce(tesmo::BatchProcessor& processor, const tesmo::MediaInfo& info, const tesmo::BatchSettings& settings,
                double delay) {
    // Guards `enhancing` and `ended`, which the worker sets and this thread waits on.
    std::mutex lock;
    std::condition_variable changed;
    std::optional<Clock::time_point> enhancing;
    bool ended = false;
    std::stop_source stop;
    std::thread worker([&] {
        try {
            processor.process(
                info, settings,
                [&](tesmo::Stage stage, double) {
                    std::lock_guard guard(lock);
                    // Only the first report of the stage sets the time; later progress calls must
                    // not move the point the delay counts from.
                    if (stage == tesmo::Stage::enhancing && !enhancing) {
                        enhancing = Clock::now();
                        changed.notify_all();
                    }
                },
                stop.get_token());
        } catch (...) {
        }
        // Reached after a normal return, a stop or an exception alike, so the waits below end even
        // if the run fails before it enhances.
        std::lock_guard guard(lock);
        ended = true;
        changed.notify_all();
    });
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return enhancing || ended; });
    // True if the run ended without enhancing or before the delay was over. The deadline counts
    // from the recorded start of the stage, so a late wake-up of this thread does not lengthen the
    // delay.
    const bool finishedFirst =
        !enhancing || changed.wait_until(guard,
                                         *enhancing + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(delay)),
                                         [&] { return ended; });
    // The worker takes this lock in its progress callback and once more before it ends; holding it
    // across the join would deadlock.
    guard.unlock();
    const auto start = Clock::now();
    stop.request_stop();
    worker.join();
    // -1 marks a run with nothing left to stop, which the caller leaves out of the figures.
    return finishedFirst ? -1 : millisecondsSince(start);
}

// Waits while this thread's Qt events keep being handled, which a plain sleep would hold up. The
// condition is tested between rounds, and the short sleep keeps the loop from spinning.
void pump(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The queue of a launched application quits `delay` seconds after its item
// began enhancing (or, with no source, after launch, while it warms up).
double quitOnce(pravik::DesktopServices& services, const fs::path& models, const fs::path* source,
                tesmo::SpeedChoice speed, double delay) {
    // Held by pointer so that its destruction can be placed inside the timed part.
    auto queue = std::make_unique<pravik::QueueModel>(services, models);
    auto settings = queue->settings();
    settings.speed = speed;
    queue->setSettings(settings);
    // Used as it stands when there is no source: the delay then counts from just after the queue
    // was built.
    Clock::time_point from = Clock::now();
    if (source) {
        queue->add(std::vector<fs::path>{*source});
        const auto& item = *queue->items().front();
        // The run is started only once probing is over.
        pump([&] { return !item.isProbing(); });
        queue->start();
        // The second condition ends the wait if the run finishes or fails without being seen in
        // this stage.
        pump([&] { return item.stageName() == QStringLiteral("enhancing") || !queue->isRunning(); });
        from = Clock::now();
    }
    // Pumps rather than sleeps, so the queue goes on working as it would in a running application
    // until the quit.
    pump([&] { return millisecondsSince(from) >= delay * 1000; });
    // As Quit does: stop the run, then the queue goes, then the pool is waited for.
    const auto start = Clock::now();
    queue->stop();
    queue.reset();
    // The time includes whatever the pool's tasks still need after the queue is gone, as the
    // process could not end before them.
    QThreadPool::globalInstance()->waitForDone();
    return millisecondsSince(start);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <model.safetensors> [seconds of audio]\n", argv[0]);
        return 2;
    }
    // Made absolute because a relative link target would be resolved from the link's own folder,
    // not from the working directory.
    const fs::path checkpoint = fs::absolute(argv[1]);
    const double seconds = argc > 2 ? std::atof(argv[2]) : 20;
    // The process id keeps simultaneous runs apart; the models link, settings and sources all live
    // under this folder.
    const fs::path folder = fs::temp_directory_path() / ("tesmo-stop-bench-" + std::to_string(::getpid()));
    const fs::path models = folder / "Models";
    fs::create_directories(models / std::string(tesmo::folder(tesmo::ModelChoice::general)));
    fs::create_symlink(checkpoint, models / std::string(tesmo::folder(tesmo::ModelChoice::general)) / "model.safetensors");

    // An INI file in the temporary folder, so the benchmark neither reads nor changes the user's
    // own stored settings.
    QSettings stored((QString::fromStdString((folder / "settings.ini").string())), QSettings::IniFormat);
    QuietServices services(stored);
    // Serves all the stop runs, while each quit run builds a queue of its own.
    tesmo::BatchProcessor processor(models);
    processor.prepare(tesmo::ModelChoice::general);
    // Seconds into the enhancement. With short audio the later ones may fall after the end, so the
    // printed run count can be below five.
    const std::vector<double> delays = {0.2, 0.6, 1.1, 1.7, 2.4};

    std::printf("Stop and Quit, %.0f s of mono audio, %d threads\n", seconds,
                QThreadPool::globalInstance()->maxThreadCount());
    {
        std::printf("  Quit while the model warms up after launch\n");
        Figures quit;
        for (const double delay : {0.1, 0.3, 0.5})
            quit.ms.push_back(quitOnce(services, models, nullptr, tesmo::SpeedChoice::fast, delay));
        quit.print("quit to end");
    }
    for (const int rate : {16000, 48000}) {
        const fs::path source = makeSource(folder, rate, seconds);
        const tesmo::MediaInfo info = tesmo::MediaInfo::probe(source);
        for (const auto speed : {tesmo::SpeedChoice::fast, tesmo::SpeedChoice::standard}) {
            std::printf("  %d Hz, %s\n", rate, speed == tesmo::SpeedChoice::fast ? "fast" : "high quality");
            tesmo::BatchSettings settings;
            settings.speed = speed;
            // Anything the stop runs save lands in the temporary folder and goes with it at the
            // end.
            settings.destination = tesmo::Destination::Folder{(folder / "out").string()};
            Figures stop;
            for (const double delay : delays)
                if (const double ms = stopOnce(processor, info, settings, delay); ms >= 0)
                    stop.ms.push_back(ms);
            stop.print("stop to end of the call");
            Figures quit;
            // One quit early in the enhancement and one further in, each with a new queue on the
            // same source file.
            for (const double delay : {0.3, 1.2})
                quit.ms.push_back(quitOnce(services, models, &source, speed, delay));
            quit.print("quit to end of queue and pool");
        }
    }
    std::error_code ignored;
    // Removes the link to the checkpoint, not the checkpoint itself, as links are not followed.
    // The error code keeps a failed clean-up from throwing after the figures are printed.
    fs::remove_all(folder, ignored);
    return 0;
}
