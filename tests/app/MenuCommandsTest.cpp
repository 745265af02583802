/*
 * Runs the menu commands against a queue of four generated tones, with scripted services in place
 * of the desktop. The fixture waits until the files are probed; the tests then set item states by
 * hand, change the selection and check which commands are enabled, which items an action touches
 * and which picker values are kept. The settings sit behind the services, so a choice made in a
 * menu can be read back from them.
 */
#include "MenuCommands.hpp"

#include "AppTestSupport.hpp"
#include "QtTestApp.hpp"
#include "ScriptedDesktopServices.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>

#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;
using pravik::MenuCommands;
using pravik::QueueItem;
using pravik::QueueModel;
using pravik::test::waitUntil;

// Four probed files and the menus over them; no model is installed, so a
// retried item fails at once instead of running the network.
struct Menus {
    // The order of the members matters: the settings file lies in dir, the services use the
    // settings, and the queue and menus are built on the services. Destruction runs the other way
    // round.
    tesmo::test::TempDir dir;
    QSettings settings{QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat};
    pravik::test::ScriptedDesktopServices services{settings};
    std::unique_ptr<QueueModel> queue;
    std::unique_ptr<MenuCommands> menus;

    Menus() {
        pravik::test::app();
        fs::create_directories(dir / "Models");
        queue = std::make_unique<QueueModel>(services, dir / "Models");
        menus = std::make_unique<MenuCommands>(*queue, services);
        fs::create_directories(dir / "media");
        for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
            EXPECT_TRUE(pravik::test::makeTone(dir / "media" / name));
        queue->add({dir / "media"});
        // Probing finishes while events are handled, so the fixture waits here and the tests start
        // from settled items.
        EXPECT_TRUE(waitUntil([&] { return pravik::test::allProbed(*queue); }));
    }
    QueueItem& item(size_t i) const { return *queue->items()[i]; }
    void selectOnly(std::initializer_list<size_t> indices) {
        bool first = true;
        // The first index replaces the selection and later ones join it through Ctrl, so {0, 2}
        // leaves a.wav and c.wav selected.
        for (size_t i : indices) {
            queue->select(item(i), first ? Qt::NoModifier : Qt::ControlModifier);
            first = false;
        }
    }
};

TEST(MenuCommandsTest, EnablingFollowsSelectionAndStates) {
    Menus m;
    QSignalSpy changed(m.menus.get(), &MenuCommands::changed);
    EXPECT_FALSE(m.menus->canShowOriginal());
    EXPECT_FALSE(m.menus->canCompare());
    EXPECT_FALSE(m.menus->canClearFinished());
    EXPECT_TRUE(m.menus->canStart());
    EXPECT_FALSE(m.menus->canStop());

    m.item(0).setState(QueueItem::Processing{tesmo::Stage::reading, 0.2});
    m.item(1).setState(QueueItem::Done{});
    m.selectOnly({0});
    EXPECT_GT(changed.count(), 0);
    EXPECT_TRUE(m.menus->canShowOriginal());
    EXPECT_FALSE(m.menus->canRemove());        // every selected item is processing
    EXPECT_FALSE(m.menus->canProcessAgain());  // ready or processing only
    // c.wav can be removed, and one such item is enough to enable removal even though a.wav is
    // still processing.
    m.selectOnly({0, 2});
    EXPECT_TRUE(m.menus->canRemove());
    EXPECT_FALSE(m.menus->canProcessAgain());
    m.selectOnly({1});
    EXPECT_TRUE(m.menus->canProcessAgain());
    EXPECT_FALSE(m.menus->canCompare());  // done, but without a result file
    m.item(1).setOutput(m.dir / "media" / "b-enhanced.wav");
    EXPECT_TRUE(m.menus->canCompare());
    EXPECT_TRUE(m.menus->canClearFinished());
    // No run stands behind the state set by hand, so it is taken back before the queue is
    // destroyed.
    m.item(0).setState(QueueItem::Ready{});
}

TEST(MenuCommandsTest, ActionsTouchOnlyTheItemsTheyApplyTo) {
    Menus m;
    m.item(0).setState(QueueItem::Processing{tesmo::Stage::reading, 0.2});
    m.item(1).setState(QueueItem::Done{});
    m.item(1).setOutput(m.dir / "media" / "b-enhanced.wav");
    m.item(1).setEnhancedPeaks(std::vector<float>(160, 0.1f));
    // One processing, one done and one untouched item are selected together, so an action that
    // picks the wrong ones is noticed.
    m.selectOnly({0, 1, 2});

    m.menus->showOriginal();
    ASSERT_EQ(m.services.revealed.size(), 1u);
    EXPECT_EQ(m.services.revealed[0],
              (std::vector<fs::path>{m.dir / "media" / "a.wav", m.dir / "media" / "b.wav", m.dir / "media" / "c.wav"}));
    m.menus->compare();
    EXPECT_EQ(m.queue->comparing(), &m.item(1));

    // Only the done item is processed again; it then fails for want of a model.
    m.menus->processAgain();
    // The peaks describe the earlier result, so processing again has to clear them.
    EXPECT_FALSE(m.item(1).enhancedPeaks());
    EXPECT_TRUE(m.item(0).isProcessing());
    m.item(0).setState(QueueItem::Ready{});  // as if its run had been stopped
    m.menus->stop();
    ASSERT_TRUE(waitUntil([&] { return !m.queue->isRunning(); }));

    m.item(0).setState(QueueItem::Processing{tesmo::Stage::enhancing, 0.5});
    // The selection is still a, b and c. Removal takes b and c but skips a, which is processing,
    // so two of four remain.
    m.menus->remove();
    ASSERT_EQ(m.queue->items().size(), 2u);  // the processing item stays, with d.wav
    EXPECT_EQ(m.queue->items()[0]->url().filename(), "a.wav");
    m.item(0).setState(QueueItem::Ready{});
}

TEST(MenuCommandsTest, PickersStoreSettingsAndSkipMissingModels) {
    Menus m;
    // Compared with the processor's own answer, so the menu entry cannot drift from what the
    // processor can run.
    EXPECT_TRUE(m.menus->isModelAvailable("general") == m.queue->processor().isAvailable(tesmo::ModelChoice::general));
    EXPECT_FALSE(m.menus->isModelAvailable("laughter"));
    EXPECT_FALSE(m.menus->isModelAvailable("other"));
    EXPECT_FALSE(m.menus->canKeepLaughter());
    // A model without weights is refused and the earlier choice stays.
    m.menus->setModel("laughter");
    EXPECT_EQ(m.menus->model(), "general");
    // Installed weights enable the entry; the choice is then taken.
    const auto weights = m.queue->processor().weightsURL(tesmo::ModelChoice::laughter);
    fs::create_directories(weights.parent_path());
    std::ofstream(weights) << "weights";
    EXPECT_TRUE(m.menus->canKeepLaughter());
    m.menus->setModel("laughter");
    EXPECT_EQ(m.menus->model(), "laughter");
    m.menus->setSpeed("standard");
    EXPECT_EQ(m.menus->speed(), "standard");
    // Decodes the raw stored value instead of asking the menus, which proves that the speed
    // reached the settings.
    const auto stored = tesmo::decodeBatchSettings(m.settings.value("batchSettings").toByteArray().toStdString());
    EXPECT_EQ(stored.speed, tesmo::SpeedChoice::standard);
}

}  // namespace
