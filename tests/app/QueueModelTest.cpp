/*
 * Drives a file queue through its public calls and checks what it then reports: item states,
 * signals, stored settings, and the requests it makes of a scripted desktop. A typical test writes
 * small media files to a temporary folder, adds them, pumps events until probing has ended, and
 * only then starts a run or sets item states by hand. Adding is synchronous, so the list can be
 * checked at once, while probe results and run results arrive later and have to be waited for.
 * Many tests leave the models folder without a checkpoint, because queueing, probing, estimates
 * and selection work without one.
 */
#include "AppTestSupport.hpp"
#include "QtTestApp.hpp"
#include "FolderAccess.hpp"
#include "ScriptedDesktopServices.hpp"
#include "QueueItem.hpp"
#include "QueueModel.hpp"
#include "PathText.hpp"
#include "TestSupport.hpp"
#include "CheckpointGenerator.hpp"
#include "SafetensorsWriter.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include "BatchSettings.hpp"
#include "MP3Encoder.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>

#include <filesystem>
#include <memory>

namespace {

using pravik::test::ScriptedDesktopServices;
using pravik::QueueItem;
using tesmo::Stage;

using pravik::test::app;

// Keeps the settings in an INI file of the test's own, so neither the user's settings nor another
// test's values leak in. QSettings writes pending changes when it is destroyed, so the folder has
// to outlive the returned object.
std::unique_ptr<QSettings> tempSettings(const tesmo::test::TempDir& dir) {
    return std::make_unique<QSettings>(QString::fromStdString((dir.path() / "settings.ini").string()),
                                       QSettings::IniFormat);
}

// An argument counts only as a name with one leading dash followed by its value. Such a pair hides
// the stored value when reading and is not written to the settings.
TEST(DesktopServicesTest, ArgumentsOverrideStoredValuesForOneRun) {
    app();
    tesmo::test::TempDir dir;
    auto settings = tempSettings(dir);
    settings->setValue("secondsPerSample.general", 1.5);
    settings->setValue("other", "stored");
    ScriptedDesktopServices services(*settings, {"pravik", "-secondsPerSample.general", "2.5", "--flag", "-lonely"});
    EXPECT_EQ(services.value("secondsPerSample.general").toDouble(), 2.5);
    EXPECT_EQ(services.value("other").toString(), "stored");
    // The last argument has no value after it, so it defines nothing; neither does the one with
    // two dashes, not even under a name that keeps the second dash.
    EXPECT_FALSE(services.contains("lonely"));
    EXPECT_FALSE(services.contains("-flag"));
    // Writing goes through to the stored settings, which become 3.0, but reading still gives the
    // 2.5 from the arguments.
    services.setValue("secondsPerSample.general", 3.0);
    EXPECT_EQ(settings->value("secondsPerSample.general").toDouble(), 3.0);
    EXPECT_EQ(services.value("secondsPerSample.general").toDouble(), 2.5);
    EXPECT_EQ(services.value("missing", 7).toInt(), 7);
}

TEST(QueueItemTest, StartsProbingWithNothingKnown) {
    app();
    QueueItem a("/tmp/a.wav"), b("/tmp/a.wav");
    // Two items for one path are still two items: the id tells them apart, not the path.
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(a.url(), std::filesystem::path("/tmp/a.wav"));
    EXPECT_TRUE(a.isProbing());
    EXPECT_FALSE(a.info());
    EXPECT_FALSE(a.peaks());
    EXPECT_FALSE(a.enhancedPeaks());
    EXPECT_FALSE(a.output());
    EXPECT_FALSE(a.outputLabel());
    EXPECT_EQ(a.elapsed(), 0);
}

// Each setter compares with the current value first and stays silent when they are equal, so views
// are not redrawn for nothing.
TEST(QueueItemTest, SettersSignalOnlyOnRealChange) {
    app();
    QueueItem item("/tmp/a.wav");
    QSignalSpy state(&item, &QueueItem::stateChanged);
    QSignalSpy peaks(&item, &QueueItem::peaksChanged);
    QSignalSpy elapsed(&item, &QueueItem::elapsedChanged);
    QSignalSpy label(&item, &QueueItem::outputLabelChanged);
    // A new item is already probing, so this first call is silent. Of the seven calls four change
    // something: to 0.5, to 0.6, to failed with "x", and to failed with "y". A different payload
    // in the same state therefore counts as a change.
    item.setState(QueueItem::Probing{});
    item.setState(QueueItem::Processing{Stage::reading, 0.5});
    item.setState(QueueItem::Processing{Stage::reading, 0.5});
    item.setState(QueueItem::Processing{Stage::reading, 0.6});
    item.setState(QueueItem::Failed{"x"});
    item.setState(QueueItem::Failed{"x"});
    item.setState(QueueItem::Failed{"y"});
    EXPECT_EQ(state.count(), 4);
    // An empty waveform is not the same as no waveform: going from none to empty signals, the
    // repeat does not, and going back to none signals again, which makes two.
    item.setPeaks(std::vector<float>{});
    item.setPeaks(std::vector<float>{});
    item.setPeaks(std::nullopt);
    EXPECT_EQ(peaks.count(), 2);
    // Elapsed time starts at 0, so setting 0 is no change and only 1.5 signals.
    item.setElapsed(0);
    item.setElapsed(1.5);
    EXPECT_EQ(elapsed.count(), 1);
    item.setOutputLabel(QString("WAV"));
    item.setOutputLabel(QString("WAV"));
    EXPECT_EQ(label.count(), 1);
}

TEST(QueueItemTest, OverallProgressWeightsStages) {
    using S = QueueItem::State;
    const struct {
        S state;
        double expected;
    } cases[] = {
        {QueueItem::Probing{}, 0},
        {QueueItem::Ready{}, 0},
        {QueueItem::Failed{"x"}, 0},
        {QueueItem::Done{}, 1},
        {QueueItem::Processing{Stage::loadingModel, 0.7}, 0},
        {QueueItem::Processing{Stage::reading, 0.5}, 0.025},
        {QueueItem::Processing{Stage::enhancing, 0.5}, 0.5},
        {QueueItem::Processing{Stage::saving, 0.5}, 0.975},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(QueueItem::overallProgress(c.state), c.expected, 1e-12);
}

}  // namespace

namespace {

using pravik::QueueModel;
using pravik::test::allProbed;
using pravik::test::waitUntil;
namespace fs = std::filesystem;

// ASSERT macros return from the function they stand in and so need one returning void. A failure
// here is reported, but the calling test runs on.
void makeTone(const fs::path& out, double seconds, int rate = 44100, int channels = 2) {
    ASSERT_TRUE(pravik::test::makeTone(out, seconds, rate, channels));
}

// A models folder holding the generated checkpoint as the general model.
fs::path modelsFolder(const tesmo::test::TempDir& dir, bool withModel = true) {
    const fs::path models = dir / "Models";
    // Making the folders again is harmless, but making the link again throws, so ask for the model
    // at most once per temporary folder. A later call without the model does not take an existing
    // link away.
    fs::create_directories(models / tesmo::folder(tesmo::ModelChoice::general));
    if (withModel)
        fs::create_symlink(tesmo::test::checkpointPath(),
                           models / tesmo::folder(tesmo::ModelChoice::general) / "model.safetensors");
    return models;
}

// The members are declared in the order they depend on each other: the settings file lies in the
// folder, and the services are built on the settings. They are destroyed in reverse. Declare a
// model after the fixture, so that it goes before the services it was given.
struct Fixture {
    tesmo::test::TempDir dir;
    std::unique_ptr<QSettings> settings = tempSettings(dir);
    ScriptedDesktopServices services{*settings};
    fs::path media = dir / "media";
    Fixture() {
        app();
        fs::create_directories(media);
    }
    // Returned by pointer so that a test can destroy the queue at a chosen moment. Stored settings
    // have to be in place before this call, as the queue reads them while it is constructed.
    std::unique_ptr<QueueModel> model(bool withModel = true) {
        return std::make_unique<QueueModel>(services, modelsFolder(dir, withModel));
    }
};

// File names in queue order, which is what the sorting tests compare.
std::vector<QString> names(const QueueModel& model) {
    std::vector<QString> result;
    for (const auto& item : model.items())
        result.push_back(QString::fromStdString(item->url().filename().string()));
    return result;
}

// Hidden files and everything inside hidden folders are left out, and so are a missing path and a
// text file even when they are named directly. The rest is sorted with 2 before 10.
TEST(QueueModelTest, FolderExpansionSortsNumericallyAndSkipsHidden) {
    Fixture f;
    for (const char* name : {"b.wav", "a10.wav", "a2.wav", ".c.wav"})
        makeTone(f.media / name, 0.3);
    fs::create_directories(f.media / ".hidden");
    makeTone(f.media / ".hidden" / "d.wav", 0.3);
    std::ofstream(f.media / "notes.txt") << "text";
    auto model = f.model(false);
    model->add({f.media, f.dir / "missing.wav", f.media / "notes.txt"});
    EXPECT_EQ(names(*model), (std::vector<QString>{"a2.wav", "a10.wav", "b.wav"}));
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
    for (const auto& item : model->items()) {
        EXPECT_TRUE(item->isReady());
        ASSERT_TRUE(item->peaks());
        EXPECT_EQ(item->peaks()->size(), 160u);
    }
    // Ready items are enough to start, although the models folder has no checkpoint here. A
    // missing model shows up only as failed items during the run.
    EXPECT_TRUE(model->canStart());

    // The same file again, also spelled with "." and "..", adds nothing.
    model->add({f.media / "b.wav", f.media / "." / ".." / "media" / "a2.wav"});
    EXPECT_EQ(model->items().size(), 3u);
}

// Paths are checked against what was queued before the call, not against each other: the folder
// yields a.wav and the file names it again, so one call queues it twice. Two separate calls would
// queue it once.
TEST(QueueModelTest, FolderAndFileInsideInOneCallQueueTwice) {
    Fixture f;
    makeTone(f.media / "a.wav", 0.3);
    auto model = f.model(false);
    model->add({f.media, f.media / "a.wav"});
    EXPECT_EQ(model->items().size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
}

// A file that could not be probed has no media information. Retrying it leaves it failed and does
// not start the queue, unlike retrying a finished item.
TEST(QueueModelTest, ProbeFailureFailsItemAndIgnoresRetry) {
    Fixture f;
    std::ofstream(f.media / "broken.wav") << "not audio at all";
    auto model = f.model(false);
    model->add({f.media / "broken.wav"});
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
    auto& item = *model->items().front();
    ASSERT_TRUE(item.isFailed());
    EXPECT_FALSE(std::get<QueueItem::Failed>(item.state()).message.isEmpty());
    EXPECT_FALSE(item.info());
    model->retry(item);
    EXPECT_TRUE(item.isFailed());
    EXPECT_FALSE(model->isRunning());
    EXPECT_FALSE(model->canStart());
}

TEST(QueueModelTest, EstimatesUseLearnedOrDefaultSpeed) {
    Fixture f;
    makeTone(f.media / "ten.wav", 10);
    auto model = f.model(false);
    model->add({f.media / "ten.wav"});
    // Nothing is known about the length until the probe reports, so the file adds nothing to the
    // estimate yet.
    EXPECT_EQ(model->remainingEstimate(), 0);
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
    auto& item = *model->items().front();
    ASSERT_TRUE(item.info());
    // Ten seconds at 44,100 Hz in two channels give 10 * 44,100 * 2 = 882,000 samples. At the
    // default fast speed of 9e-6 seconds per sample that takes 7.938 seconds.
    EXPECT_EQ(tesmo::BatchProcessor::plannedSamples(*item.info(), model->settings()), 882'000);
    EXPECT_NEAR(model->estimate(item).value(), 7.938, 1e-9);
    EXPECT_NEAR(model->remainingEstimate(), 7.938, 1e-9);
    // The states are set by hand, with no run going on. The estimate shrinks by the overall
    // progress: half of 7.938 is left at 0.5, while loading the model counts as no progress and
    // leaves the full time.
    item.setState(QueueItem::Processing{Stage::enhancing, 0.5});
    EXPECT_NEAR(model->remainingEstimate(), 3.969, 1e-9);
    item.setState(QueueItem::Processing{Stage::loadingModel, 0.3});
    EXPECT_NEAR(model->remainingEstimate(), 7.938, 1e-9);
    item.setState(QueueItem::Done{});
    EXPECT_EQ(model->remainingEstimate(), 0);
    EXPECT_EQ(model->finishedCount(), 1);
    model->clearFinished();
    EXPECT_TRUE(model->items().empty());
}

TEST(QueueModelTest, CalibrationBlendsLongFilesOnly) {
    Fixture f;
    auto model = f.model(false);
    // 240,000 samples are too few to learn from, so nothing is stored and the default stays in
    // force.
    model->calibrate(tesmo::SpeedChoice::fast, 240'000, 20);
    EXPECT_FALSE(f.settings->contains("secondsPerSample.fast"));
    // Twenty seconds for 1,000,000 samples is 2e-5 per sample. The stored value is a blend of 70
    // percent old and 30 percent new: 0.7 * 9e-6 + 0.3 * 2e-5 = 1.23e-5.
    model->calibrate(tesmo::SpeedChoice::fast, 1'000'000, 20);
    EXPECT_NEAR(f.settings->value("secondsPerSample.fast").toDouble(), 1.23e-5, 1e-15);
    // A stored speed of zero or below would make estimates zero or negative, so the default for
    // that speed is used instead.
    f.settings->setValue("secondsPerSample.standard", 0);
    EXPECT_EQ(model->secondsPerSample(tesmo::SpeedChoice::standard), 1.55e-5);
    f.settings->setValue("secondsPerSample.standard", -1);
    EXPECT_EQ(model->secondsPerSample(tesmo::SpeedChoice::standard), 1.55e-5);
}

// Stored settings are taken only if they decode completely. Text that is not JSON and an object
// with fields left out both give the defaults, recognisable here by the fast speed; the third case
// is complete and keeps its standard speed.
TEST(QueueModelTest, StoredSettingsLoadWholeOrDefaults) {
    const struct {
        QByteArray stored;
        bool defaults;
    } cases[] = {
        {"not json", true},
        {R"({"model":"general"})", true},
        {QByteArray::fromStdString(tesmo::encode({.speed = tesmo::SpeedChoice::standard})), false},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Has to be stored before the queue is constructed, since that is when it is read.
        f.settings->setValue("batchSettings", c.stored);
        auto model = f.model(false);
        EXPECT_EQ(model->settings().speed, c.defaults ? tesmo::SpeedChoice::fast : tesmo::SpeedChoice::standard);
    }
}

// The laughter model has no folder here, so loading falls back to the general one, even though
// that has no checkpoint either. MP3 stays only where an encoder is available. The corrected
// settings are written back during construction, without any call to change them.
TEST(QueueModelTest, FallbacksAreStoredAtOnce) {
    Fixture f;
    tesmo::BatchSettings stored;
    stored.model = tesmo::ModelChoice::laughter;
    stored.format = tesmo::OutputFormat::mp3;
    f.settings->setValue("batchSettings", QByteArray::fromStdString(tesmo::encode(stored)));
    auto model = f.model(false);
    const auto reread = tesmo::decodeBatchSettings(f.settings->value("batchSettings").toByteArray().toStdString());
    EXPECT_EQ(reread.model, tesmo::ModelChoice::general);
    const auto format = tesmo::MP3Encoder::isAvailable() ? tesmo::OutputFormat::mp3 : tesmo::OutputFormat::automatic;
    EXPECT_EQ(reread.format, format);
    EXPECT_EQ(model->settings(), reread);
}

TEST(QueueModelTest, MissingModelFailsEveryItem) {
    Fixture f;
    makeTone(f.media / "a.wav", 0.3);
    makeTone(f.media / "b.wav", 0.3);
    f.services.active = true;
    auto model = f.model(false);
    model->add({f.media});
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
    // The run counts as running as soon as start returns, even though it is bound to fail; the
    // failures arrive later through the event loop.
    model->start();
    EXPECT_TRUE(model->isRunning());
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    for (const auto& item : model->items()) {
        ASSERT_TRUE(item->isFailed());
        EXPECT_EQ(std::get<QueueItem::Failed>(item->state()).message, "Model not found: NVIDIA-NemotronLabs-RE-USE");
    }
    EXPECT_EQ(f.services.attentionRequests, 0);  // the user is looking already
}

// Bad input gets a card saying what is wrong with it: a file FFmpeg could not
// read gives FFmpeg's reason, a weight file the tensor the network can't use.
TEST(QueueModelTest, CardsOfDamagedFilesAndMalformedWeightsSayWhy) {
    Fixture f;
    makeTone(f.media / "cut.flac", 0.3);
    fs::resize_file(f.media / "cut.flac", 20);  // ends inside the stream information block
    makeTone(f.media / "fine.wav", 0.3);
    auto model = f.model(false);
    auto weights = tesmo::CheckpointGenerator::generate();
    // Replaces a generated tensor with one of a single element, where the network expects 64.
    weights.insert_or_assign("dense_encoder.dense_conv_1.2.weight", tesmo::Array({1}, {0.25f}));
    // Ask for the folder without the model here: with the link in place, writing to this path
    // could go through it into the checkpoint other tests share. The file is written after the
    // queue was constructed and is still found, so the weights are read later than that.
    tesmo::writeSafetensors(modelsFolder(f.dir, false) / tesmo::folder(tesmo::ModelChoice::general) / "model.safetensors",
                            weights);
    model->add({f.media});
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
    // Sorting puts cut.flac first and fine.wav last, which the front and back lookups below rely
    // on.
    ASSERT_EQ(model->items().size(), 2u);
    const auto& cut = *model->items().front();
    ASSERT_TRUE(cut.isFailed());
    EXPECT_EQ(std::get<QueueItem::Failed>(cut.state()).message, "Couldn\u2019t read the file: Input/output error");

    model->start();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    const auto& fine = *model->items().back();
    ASSERT_TRUE(fine.isFailed());
    EXPECT_EQ(std::get<QueueItem::Failed>(fine.state()).message,
              "Weight file has tensor dense_encoder.dense_conv_1.2.weight of shape [1], expected [64]");
}

// A complete run with the generated checkpoint: each item ends with a result file that exists, a
// second waveform and a format label, and is announced in queue order.
TEST(QueueModelTest, RunProcessesEveryReadyItem) {
    Fixture f;
    // Mono at a rate the network takes keeps the run short.
    makeTone(f.media / "a.wav", 0.3, 16000, 1);
    makeTone(f.media / "b.wav", 0.3, 16000, 1);
    QueueModel model(f.services, modelsFolder(f.dir));
    model.add({f.media});
    ASSERT_TRUE(waitUntil([&] { return allProbed(model); }));
    model.start();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
    for (const auto& item : model.items()) {
        ASSERT_TRUE(item->isDone()) << std::get_if<QueueItem::Failed>(&item->state())->message.toStdString();
        ASSERT_TRUE(item->output());
        EXPECT_TRUE(fs::exists(*item->output()));
        EXPECT_TRUE(item->enhancedPeaks());
        EXPECT_TRUE(item->outputLabel());
    }
    EXPECT_EQ(f.services.announcements, (std::vector<QString>{"a.wav: Done", "b.wav: Done"}));
    EXPECT_EQ(f.services.attentionRequests, 1);  // inactive: one request at the end
    EXPECT_EQ(model.finishedCount(), 2);
}

TEST(QueueModelTest, NamesThatAreNotUtf8KeepTheirBytes) {
    // A Latin-1 name, as folders from old archives and Samba shares hold.
    Fixture f;
    // The bytes e9 and e0 are letters in Latin-1 but not valid UTF-8 when a space follows. The
    // spaces also end the escapes: a hex digit right after one would be read as part of it.
    const fs::path source = f.media / std::string("caf\xe9 \xe0 emporter.wav");
    makeTone(source, 0.3, 16000, 1);
    QueueModel model(f.services, modelsFolder(f.dir));
    model.add({f.media});
    ASSERT_EQ(model.items().size(), 1u);
    auto& item = *model.items().front();
    EXPECT_EQ(item.url(), source);
    // Only the readable ends of the displayed name are fixed here. How the two odd bytes appear as
    // text is left open, as long as the path itself keeps them.
    EXPECT_TRUE(item.fileName().startsWith(QStringLiteral("caf")));
    EXPECT_TRUE(item.fileName().endsWith(QStringLiteral(" emporter.wav")));
    ASSERT_TRUE(waitUntil([&] { return allProbed(model); }));
    model.start();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
    ASSERT_TRUE(item.isDone()) << item.message().toStdString();
    const fs::path expected = f.media / std::string("caf\xe9 \xe0 emporter-enhanced.wav");
    EXPECT_EQ(item.output(), expected);
    EXPECT_TRUE(fs::exists(expected));

    // The views hand the path back as text; it still names the same bytes.
    model.reveal(item.outputString());
    model.openFile(item.urlString());
    ASSERT_EQ(f.services.revealed.size(), 1u);
    EXPECT_EQ(f.services.revealed.front(), std::vector<fs::path>{expected});
    EXPECT_EQ(f.services.opened, std::vector<fs::path>{source});

    // A drop names the file by URL.
    QueueModel dropped(f.services, modelsFolder(f.dir, false));
    // Adding needs no model, and asking for the folder with the model a second time would throw
    // because the link already exists.
    dropped.add(QList<QUrl>{pravik::toUrl(source)});
    ASSERT_EQ(dropped.items().size(), 1u);
    EXPECT_EQ(dropped.items().front()->url(), source);
    ASSERT_TRUE(waitUntil([&] { return allProbed(dropped); }));
}

// Stopping is not a failure: the item goes back to ready and can be run again, with no result and
// no second waveform. Two seconds of sound give the wait below time to catch the network at work.
TEST(QueueModelTest, StopReturnsItemToReadyAndLeavesNoFiles) {
    Fixture f;
    makeTone(f.media / "long.wav", 2, 16000, 1);
    auto model = f.model();
    model->add({f.media / "long.wav"});
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
    model->start();
    auto& item = *model->items().front();
    ASSERT_TRUE(item.isProcessing());
    // Stop in the middle of the network's work, not before it starts.
    ASSERT_TRUE(waitUntil([&] { return item.stageName() == "enhancing" || !model->isRunning(); }));
    ASSERT_TRUE(model->isRunning());
    model->stop();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    EXPECT_TRUE(item.isReady());
    EXPECT_FALSE(item.output());
    EXPECT_FALSE(item.enhancedPeaks());
    // The only entry left in the folder is the source, so neither a result nor a temporary file
    // remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.media), fs::directory_iterator()), 1);
    // The end of a stopped run still asks for attention once, but no item finished, so nothing is
    // announced.
    EXPECT_EQ(f.services.attentionRequests, 1);
    EXPECT_TRUE(f.services.announcements.empty());
}

}  // namespace

namespace {

TEST(QueueModelTest, TheQueueGoesOnlyOnceItsWorkHasEnded) {
    // Quitting destroys the queue while the model warms up or a file is
    // enhanced: the work stops, nothing is left running to report to the
    // queue, and no temporary file remains.
    for (const bool processing : {false, true}) {
        SCOPED_TRACE(processing);
        Fixture f;
        makeTone(f.media / "long.wav", 2, 16000, 1);
        auto model = f.model();
        // Holds the item beyond the life of the queue, as the queue's own list goes with it.
        std::shared_ptr<QueueItem> item;
        if (processing) {
            model->add({f.media / "long.wav"});
            ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
            item = model->items().front();
            model->start();
            ASSERT_TRUE(waitUntil([&] { return item->stageName() == "enhancing" || !model->isRunning(); }));
            ASSERT_TRUE(model->isRunning());
        }
        // Destroying the queue has to stop the work and wait for it, whether that is the warm-up
        // begun by construction or a file being enhanced.
        model.reset();
        // A pool thread counts as busy for a moment after its work has
        // reported its end; a warm-up left running takes seconds.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(500));
        // Delivers whatever the finished work still had queued. A report aimed at the destroyed
        // queue would surface here.
        QCoreApplication::processEvents();
        EXPECT_EQ(std::distance(fs::directory_iterator(f.media), fs::directory_iterator()), 1);
    }
}

// A plain click selects one item, Control toggles one, and Shift adds the range from the last
// clicked item to whatever is already selected.
TEST(QueueModelTest, SelectionFollowsClicksAndModifiers) {
    Fixture f;
    for (int i = 0; i < 8; ++i)
        makeTone(f.media / ("f" + std::to_string(i) + ".wav"), 0.3);
    auto model = f.model(false);
    model->add({f.media});
    ASSERT_EQ(model->items().size(), 8u);
    const auto& items = model->items();
    // Looks up eight items by index, so call it only while all eight are in the queue, not after
    // the removal at the end.
    const auto selected = [&] {
        std::vector<int> result;
        for (int i = 0; i < 8; ++i)
            if (model->selection().contains(items[size_t(i)]->id()))
                result.push_back(i);
        return result;
    };
    // Leaves 2 and 5 selected with 5 as the starting point of the next range, since it was clicked
    // last.
    const auto pick25 = [&] {
        model->select(*items[2]);
        model->select(*items[5], Qt::ControlModifier);
    };
    pick25();
    // The range runs from 5 to 7, and 2 stays selected because Shift adds and does not replace.
    model->select(*items[7], Qt::ShiftModifier);
    EXPECT_EQ(selected(), (std::vector<int>{2, 5, 6, 7}));
    model->select(*items[0], Qt::ShiftModifier);
    EXPECT_EQ(selected().size(), 8u);
    pick25();
    // From 5 back to 0: a range works in both directions.
    model->select(*items[0], Qt::ShiftModifier);
    EXPECT_EQ(selected(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // With both modifiers Control wins: item 3 is toggled off and no range is added.
    model->select(*items[3], Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(selected(), (std::vector<int>{0, 1, 2, 4, 5}));
    model->select(*items[4]);
    EXPECT_EQ(selected(), (std::vector<int>{4}));
    // Control takes the only selected item away again. A deselected item does not start a range,
    // so the Shift click that follows selects just item 6, not 4 to 6.
    model->select(*items[4], Qt::ControlModifier);
    model->select(*items[6], Qt::ShiftModifier);
    EXPECT_EQ(selected(), (std::vector<int>{6}));

    // Processing items cannot be removed; removal drops the selection.
    items[6]->setState(QueueItem::Processing{Stage::reading, 0.1});
    model->remove(*items[6]);
    EXPECT_EQ(model->items().size(), 8u);
    items[6]->setState(QueueItem::Failed{"x"});
    model->remove(*items[6]);
    EXPECT_EQ(model->items().size(), 7u);
    EXPECT_TRUE(model->selection().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
}

}  // namespace

namespace {

// Each item asks for the folder itself, so two items bring up two panels, both cancelled. There is
// no checkpoint either, yet the items fail over the destination, so that is settled before a
// missing model is reported.
TEST(QueueModelTest, DeclinedDestinationFailsEachItemWithoutProcessing) {
    Fixture f;
    makeTone(f.media / "a.wav", 0.3);
    makeTone(f.media / "b.wav", 0.3);
    // Declared before the queue, which is given its address and must not outlive it.
    pravik::FolderAccess access(f.services, true);  // every panel is cancelled
    QueueModel model(f.services, modelsFolder(f.dir, false), &access);
    auto settings = model.settings();
    settings.destination = tesmo::Destination(tesmo::Destination::Folder{(f.dir / "missing" / "Out").string()});
    model.setSettings(settings);
    model.add({f.media});
    ASSERT_TRUE(waitUntil([&] { return allProbed(model); }));
    model.start();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));
    EXPECT_EQ(f.services.panelRequests.size(), 2u);
    for (const auto& item : model.items())
        EXPECT_EQ(item->state(), QueueItem::State(QueueItem::Failed{"No permission to save in “Out”."}));
}

// Retrying a finished item clears its enhanced waveform at once but keeps the old result and
// label, so the earlier file stays within reach even if the new run fails, as it does here without
// a model.
TEST(QueueModelTest, RetryKeepsOldResultAndStartsIdleQueue) {
    Fixture f;
    makeTone(f.media / "a.wav", 0.3);
    auto model = f.model(false);
    model->add({f.media});
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
    auto& item = *model->items().front();
    item.setState(QueueItem::Done{});
    item.setOutput(f.media / "a-enhanced.wav");
    item.setOutputLabel(QString("WAV"));
    item.setEnhancedPeaks(std::vector<float>(160, 0.5f));
    model->retry(item);
    EXPECT_TRUE(model->isRunning());
    EXPECT_FALSE(item.enhancedPeaks());
    EXPECT_EQ(item.output(), f.media / "a-enhanced.wav");
    EXPECT_EQ(item.outputLabel(), QString("WAV"));
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    EXPECT_TRUE(item.isFailed());
}

}  // namespace

namespace {

// Needs the ffmpeg program on the path. Picture and tone are generated, so no media file has to be
// supplied. The path stands in single quotes for the shell and must not contain one itself.
void makeVideo(const fs::path& out) {
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=10:duration=0.5 -f lavfi "
        "-i sine=frequency=440:duration=0.5 -c:v mpeg4 -c:a aac -shortest '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(QueueModelTest, VideosGetThumbnailAndWaveformAudioOnlyWaveform) {
    Fixture f;
    makeVideo(f.media / "clip.mp4");
    makeTone(f.media / "voice.wav", 0.3);
    std::ofstream(f.media / "silent.wav") << "RIFF";  // probe fails: no previews at all
    auto model = f.model(false);
    model->add({f.media});
    // The checks below pick the items by position, so the order is made certain first.
    ASSERT_EQ(names(*model), (std::vector<QString>{"clip.mp4", "silent.wav", "voice.wav"}));
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
    const auto& video = *model->items()[0];
    ASSERT_TRUE(video.isReady());
    ASSERT_FALSE(video.thumbnail().isNull());
    // The longer side is reduced to 480, so a 640 by 360 picture has to come out 480 wide.
    EXPECT_EQ(std::max(video.thumbnail().width(), video.thumbnail().height()), 480);
    EXPECT_EQ(video.thumbnail().width(), 480);
    ASSERT_TRUE(video.peaks());
    EXPECT_EQ(video.peaks()->size(), 160u);

    const auto& broken = *model->items()[1];
    EXPECT_TRUE(broken.isFailed());
    EXPECT_FALSE(broken.peaks());
    EXPECT_TRUE(broken.thumbnail().isNull());

    const auto& audio = *model->items()[2];
    EXPECT_TRUE(audio.isReady());
    EXPECT_TRUE(audio.thumbnail().isNull());
    ASSERT_TRUE(audio.peaks());
    EXPECT_EQ(audio.peaks()->size(), 160u);
}

TEST(QueueModelTest, AddWithPanelAddsChosenFilesAndFolders) {
    Fixture f;
    fs::create_directories(f.media / "sub");
    makeTone(f.media / "sub" / "inner.wav", 0.3);
    makeTone(f.media / "loose.wav", 0.3);
    auto model = f.model(false);
    // No answer is waiting, which the scripted panel treats as cancelled.
    model->addWithPanel();  // cancelled
    EXPECT_TRUE(model->items().empty());
    f.services.panelAnswers.push_back(std::vector<fs::path>{f.media / "sub", f.media / "loose.wav"});
    model->addWithPanel();
    // Everything found is sorted together by whole path, not by choice or file name: "loose.wav"
    // comes before "sub/inner.wav" because l precedes s, although the folder was chosen first.
    EXPECT_EQ(names(*model), (std::vector<QString>{"loose.wav", "inner.wav"}));
    // The cancelled panel was recorded too, so the one with the answer is the second.
    ASSERT_EQ(f.services.panelRequests.size(), 2u);
    const auto& request = f.services.panelRequests.back();
    EXPECT_TRUE(request.canChooseFiles);
    EXPECT_TRUE(request.canChooseDirectories);
    EXPECT_TRUE(request.allowsMultipleSelection);
    EXPECT_EQ(request.allowedContentTypes.size(), 4u);
    EXPECT_EQ(request.message, "Choose audio, video or folders to enhance");
    EXPECT_EQ(request.prompt, "Add");
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
}

// One choice has to do three things together: change the settings and announce it once, store
// them, and keep access to the folder, both open now and as a bookmark for later.
TEST(QueueModelTest, ChooseFolderStoresDestinationAndGrant) {
    Fixture f;
    pravik::FolderAccess access(f.services, true);
    QueueModel model(f.services, modelsFolder(f.dir, false), &access);
    QSignalSpy changed(&model, &QueueModel::settingsChanged);
    model.chooseFolder();  // cancelled: nothing changes
    EXPECT_EQ(model.settings().destination, tesmo::Destination());
    EXPECT_EQ(changed.count(), 0);

    const fs::path out = f.dir / "Out";
    fs::create_directories(out);
    f.services.panelAnswers.push_back(std::vector<fs::path>{out});
    model.chooseFolder();
    const auto& request = f.services.panelRequests.back();
    EXPECT_FALSE(request.canChooseFiles);
    EXPECT_TRUE(request.canChooseDirectories);
    EXPECT_TRUE(request.canCreateDirectories);
    EXPECT_EQ(request.prompt, "Choose");
    EXPECT_EQ(request.message, "Enhanced files are saved to this folder");
    EXPECT_EQ(model.settings().destination, tesmo::Destination(tesmo::Destination::Folder{out.string()}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.settingsMap().value("destination").toString(), QString::fromStdString(out.string()));
    const auto stored = tesmo::decodeBatchSettings(f.settings->value("batchSettings").toByteArray().toStdString());
    EXPECT_EQ(stored.destination, model.settings().destination);
    EXPECT_EQ(access.accessing(), (std::vector<fs::path>{out}));
    EXPECT_EQ(access.storedBookmarks().size(), 1u);
}

TEST(QueueModelTest, ShowResultsRevealsSelectedResultsAtOnce) {
    Fixture f;
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        makeTone(f.media / name, 0.3);
    auto model = f.model(false);
    model->add({f.media});
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
    const auto& items = model->items();
    items[0]->setState(QueueItem::Done{});
    items[0]->setOutput(f.media / "a-enhanced.wav");
    items[1]->setState(QueueItem::Done{});  // done, but without a result file
    items[2]->setState(QueueItem::Done{});
    items[2]->setOutput(f.media / "c-enhanced.wav");

    // The only selected item has no result file, so there is nothing to reveal and the desktop is
    // not called at all.
    model->select(*items[1]);
    model->showResultsInFinder();
    EXPECT_TRUE(f.services.revealed.empty());
    EXPECT_EQ(model->selectedResult(), nullptr);

    // Clicked in the order c, a, while b stays selected. The results come in queue order, a before
    // c, in a single call, and b is skipped for lack of a file. The single selected result is the
    // first of them.
    model->select(*items[2], Qt::ControlModifier);
    model->select(*items[0], Qt::ControlModifier);
    model->showResultsInFinder();
    ASSERT_EQ(f.services.revealed.size(), 1u);
    EXPECT_EQ(f.services.revealed[0], (std::vector<fs::path>{f.media / "a-enhanced.wav", f.media / "c-enhanced.wav"}));
    EXPECT_EQ(model->selectedResult(), items[0]);
}

TEST(QueueModelTest, ObserversHearOnlyRealChanges) {
    Fixture f;
    makeTone(f.media / "a.wav", 0.3);
    auto model = f.model(false);
    QSignalSpy settings(model.get(), &QueueModel::settingsChanged);
    QSignalSpy items(model.get(), &QueueModel::itemsChanged);
    QSignalSpy selection(model.get(), &QueueModel::selectionChanged);
    QSignalSpy comparing(model.get(), &QueueModel::comparingChanged);

    // Equal settings are stored again but not announced.
    f.settings->remove("batchSettings");
    model->setSettings(model->settings());
    EXPECT_EQ(settings.count(), 0);
    EXPECT_TRUE(f.settings->contains("batchSettings"));
    EXPECT_TRUE(model->setSetting("speed", "standard"));
    // The return value says that the value was accepted, not that it changed anything: both calls
    // give true, but only the first one signals.
    EXPECT_TRUE(model->setSetting("speed", "standard"));
    EXPECT_EQ(settings.count(), 1);

    model->add({f.media});
    model->add({f.media});  // already queued
    EXPECT_EQ(items.count(), 1);
    ASSERT_TRUE(waitUntil([&] { return allProbed(*model); }));
    auto item = model->items().front();
    model->select(*item);
    model->select(*item);
    EXPECT_EQ(selection.count(), 1);
    // Takes the item as a plain or a shared pointer; both name the same one, so the second call is
    // silent.
    model->setComparing(item.get());
    model->setComparing(item);
    EXPECT_EQ(comparing.count(), 1);
    item->setState(QueueItem::Done{});
    model->retry(*item);  // the list itself does not change
    EXPECT_EQ(items.count(), 1);
    // An item being processed cannot be removed, so the run started by the retry has to end first.
    model->stop();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));

    // Removing the compared item leaves the compare view alone.
    model->remove(*item);
    EXPECT_EQ(items.count(), 2);
    EXPECT_EQ(model->comparing(), item.get());
    EXPECT_TRUE(model->selection().isEmpty());
}

// Unknown names, unknown choices and values of the wrong type are refused and leave the settings
// exactly as they were. Accepted values read back unchanged. The cases share one queue, so they
// add up: the suffix set here is still there for the check at the end.
TEST(QueueModelTest, SettingsByNameTakeOnlyKnownValues) {
    Fixture f;
    auto model = f.model(false);
    const struct {
        const char* key;
        QVariant value;
        bool accepted;
    } cases[] = {
        {"model", "laughter", true},   {"model", "other", false},          {"speed", "standard", true},
        {"speed", 3, false},           {"strength", 0.25, true},           {"strength", "strong", false},
        {"stereo", "mono", true},      {"format", "flac", true},           {"format", "ogg", false},
        {"rate", "bandwidthExtension", true}, {"suffix", "-clean", true}, {"destination", "/tmp/out", true},
        {"unknown", "x", false},
    };
    for (const auto& c : cases) {
        const auto before = model->settings();
        EXPECT_EQ(model->setSetting(c.key, c.value), c.accepted) << c.key;
        if (c.accepted)
            EXPECT_EQ(model->settingsMap().value(c.key), c.value) << c.key;
        else
            EXPECT_EQ(model->settings(), before) << c.key;
    }
    EXPECT_TRUE(model->setSetting("destination", ""));
    EXPECT_EQ(model->settings().destination, tesmo::Destination());
    // The views read the same values through the property system.
    EXPECT_EQ(model->property("settings").toMap().value("suffix").toString(), "-clean");
    // An empty queue has nothing to start.
    EXPECT_EQ(model->property("canStart").toBool(), false);
    EXPECT_EQ(model->property("items").value<QList<QObject*>>().size(), 0);
}

}  // namespace
