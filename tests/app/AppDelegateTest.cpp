/*
 * Runs the app delegate against a temporary home folder and scripted desktop services, to check
 * how opened files and links reach the queue and when quitting asks first. Delegate lays out
 * folders and settings before it builds the object under test, and the tests then read back queue
 * names, recorded alerts and the activation count. Links, probing and runs finish in the event
 * loop, so waitUntil() stands between acting and checking. The last test covers which stored or
 * command-line values force a light or dark look.
 */
#include "AppDelegate.hpp"
#include "Appearance.hpp"

#include "AppTestSupport.hpp"
#include "QtTestApp.hpp"
#include "ScriptedDesktopServices.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <QSettings>

namespace {

namespace fs = std::filesystem;
using pravik::AlertResponse;
using pravik::AppDelegate;
using pravik::test::waitUntil;

// The order of the members matters: the settings need the folder, the services need the settings,
// and the delegate is built last. Destruction runs the other way, so the folder is removed only
// when nothing uses it any more.
struct Delegate {
    tesmo::test::TempDir dir;
    QSettings settings{QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat};
    pravik::test::ScriptedDesktopServices services{settings};
    fs::path home = dir / "home";
    fs::path downloads = home / "Downloads" / "Pravik";
    fs::path media = dir / "media";
    std::unique_ptr<AppDelegate> delegate;

    Delegate() {
        pravik::test::app();
        fs::create_directories(downloads);
        fs::create_directories(media);
        fs::create_directories(dir / "Models");
        delegate = std::make_unique<AppDelegate>(services, dir / "Models", home);
    }
    // Names in queue order, so comparing the list checks the order as well as the contents.
    std::vector<std::string> queued() {
        std::vector<std::string> names;
        for (const auto& item : delegate->model().items())
            names.push_back(item->url().filename().string());
        return names;
    }
};

QUrl importLink(const char* scheme, const fs::path& file) {
    QUrl link;
    link.setScheme(scheme);
    link.setHost("import");
    // Encoded because a character such as & or % in the path would otherwise change the query: "/a
    // b" becomes "path=%2Fa%20b".
    link.setQuery("path=" + QUrl::toPercentEncoding(QString::fromStdString(file.string())));
    return link;
}

TEST(AppDelegateTest, QueueIsMadeOnceOnFirstUse) {
    Delegate d;
    EXPECT_EQ(&d.delegate->model(), &d.delegate->model());
}

TEST(AppDelegateTest, FilesAreQueuedAtOnceAndLinksAfterwards) {
    Delegate d;
    ASSERT_TRUE(pravik::test::makeTone(d.media / "file.wav"));
    ASSERT_TRUE(pravik::test::makeTone(d.downloads / "linked.wav"));
    ASSERT_TRUE(pravik::test::makeTone(d.downloads / "shouted.wav"));
    // A link comes first and the file second, yet the file must be queued first. The web address
    // must never be queued, and the upper-case scheme must work like the lower-case one.
    d.delegate->open({importLink("pravik", d.downloads / "linked.wav"),
                      QUrl::fromLocalFile(QString::fromStdString((d.media / "file.wav").string())),
                      QUrl("https://example.com/x.wav"), importLink("PRAVIK", d.downloads / "shouted.wav")});
    EXPECT_EQ(d.queued(), (std::vector<std::string>{"file.wav"}));
    // Checked before the event loop has run, so the links are still waiting and nothing has
    // brought the app forward.
    EXPECT_EQ(d.services.activations, 0);
    ASSERT_TRUE(waitUntil([&] { return d.queued().size() == 3; }));
    EXPECT_EQ(d.queued(), (std::vector<std::string>{"file.wav", "linked.wav", "shouted.wav"}));
    // Two links were accepted but they cause a single activation.
    EXPECT_EQ(d.services.activations, 1);
    EXPECT_TRUE(waitUntil([&] { return pravik::test::allProbed(d.delegate->model()); }));
}

TEST(AppDelegateTest, QuittingAsksOnlyWhileRunning) {
    Delegate d;
    EXPECT_TRUE(d.delegate->shouldTerminate());
    EXPECT_TRUE(d.services.alertRequests.empty());

    ASSERT_TRUE(pravik::test::makeTone(d.media / "a.wav"));
    auto& model = d.delegate->model();
    model.add({d.media / "a.wav"});
    ASSERT_TRUE(waitUntil([&] { return pravik::test::allProbed(model); }));
    model.start();
    ASSERT_TRUE(model.isRunning());
    // Answers for two quit attempts, in order: the first is refused, the second goes ahead.
    d.services.alertAnswers = {AlertResponse::secondButton, AlertResponse::firstButton};
    EXPECT_FALSE(d.delegate->shouldTerminate());  // "Cancel"
    EXPECT_TRUE(model.isRunning());
    ASSERT_EQ(d.services.alertRequests.size(), 1u);
    const auto& alert = d.services.alertRequests[0];
    EXPECT_EQ(alert.message, "Files are still being processed. Quit anyway?");
    EXPECT_EQ(alert.informativeText, "The file in progress won’t be saved. Finished files are not affected.");
    EXPECT_EQ(alert.firstButton, "Quit");
    EXPECT_EQ(alert.secondButton, "Cancel");
    EXPECT_EQ(alert.cancelButton, AlertResponse::secondButton);
    EXPECT_TRUE(d.delegate->shouldTerminate());  // "Quit": the run is stopped, not waited for
    EXPECT_TRUE(waitUntil([&] { return !model.isRunning(); }));
}

TEST(AppearanceTest, OnlyExactValuesForceAnAppearance) {
    pravik::test::app();
    tesmo::test::TempDir dir;
    QSettings settings(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
    const struct {
        const char* stored;
        std::optional<pravik::Appearance> expected;
    } cases[] = {{"dark", pravik::Appearance::dark},
                 {"light", pravik::Appearance::light},
                 {"Dark", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases) {
        settings.setValue("TesmoAppearance", c.stored);
        // Built anew for each case, after the value is stored.
        pravik::test::ScriptedDesktopServices services(settings);
        EXPECT_EQ(pravik::forcedAppearance(services), c.expected) << c.stored;
    }
    // With the stored value gone, only the command-line argument can yield light.
    settings.remove("TesmoAppearance");
    pravik::test::ScriptedDesktopServices overridden(settings, {"pravik", "-TesmoAppearance", "light"});
    EXPECT_EQ(pravik::forcedAppearance(overridden), pravik::Appearance::light);
    // Compares lightness rather than exact colours, so the palettes can be retuned without
    // breaking the test.
    EXPECT_LT(pravik::palette(pravik::Appearance::dark).window().color().lightness(),
              pravik::palette(pravik::Appearance::light).window().color().lightness());
}

}  // namespace
