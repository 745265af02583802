#include "QmlTestSupport.hpp"

#include "AppTestSupport.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickWindow>

#include <fstream>

namespace {

using pravik::test::QueueFixture;
using pravik::test::waitUntil;

// Stands in for the application object the window calls.
class Application : public QObject {
    Q_OBJECT
public:
    int quitRequests = 0;
    Q_INVOKABLE bool requestQuit() {
        ++quitRequests;
        return false;
    }
signals:
    void settingsRequested();
};

// The main window over the fixture's queue, with a stand-in application.
struct MainWindow {
    QueueFixture f;
    QQmlEngine engine;
    Application application;
    std::unique_ptr<QObject> object;
    QQuickWindow* window = nullptr;

    MainWindow() {
        pravik::ui::install(engine, *f.queue, f.menus.get());
        object = pravik::test::createWindow(engine, "Main", &application);
        window = qobject_cast<QQuickWindow*>(object.get());
    }
    template <typename T = QObject>
    T* find(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    bool checked(const char* name) const { return find(name)->property("checked").toBool(); }
    bool enabled(const char* name) const { return find(name)->property("enabled").toBool(); }
    void trigger(const char* name) const { QMetaObject::invokeMethod(find(name), "trigger"); }
};

TEST(MainWindowTest, OpensWithTitleAndSizes) {
    MainWindow m;
    ASSERT_NE(m.window, nullptr);
    EXPECT_EQ(m.window->title(), "Pravik");
    // The content gets the sizes; the menu bar and tool bar come on top.
    auto* content = m.window->findChild<QQuickItem*>("contentView");
    ASSERT_NE(content, nullptr);
    const int chrome = m.window->property("chromeHeight").toInt();
    EXPECT_GT(chrome, 0);
    EXPECT_EQ(m.window->width(), 1000);
    EXPECT_EQ(m.window->height(), 660 + chrome);
    EXPECT_EQ(m.window->minimumSize(), QSize(760, 520 + chrome));
    m.window->resize(m.window->minimumSize());
    EXPECT_TRUE(waitUntil([&] { return content->height() == 520; }));
    EXPECT_EQ(content->width(), 760);
}

// Closing the last window asks the application to quit, after the window has
// gone; a window closed while another stays open asks nothing.
TEST(MainWindowTest, ClosingTheLastWindowRequestsTheQuit) {
    MainWindow m;
    auto* settings = m.find<QQuickWindow>("settingsWindow");
    ASSERT_NE(settings, nullptr);

    m.window->close();
    EXPECT_FALSE(m.window->isVisible());  // a refused quit leaves no window
    EXPECT_TRUE(waitUntil([&] { return m.application.quitRequests == 1; }));

    m.window->show();
    QMetaObject::invokeMethod(settings, "open");
    ASSERT_TRUE(settings->isVisible());
    m.window->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(m.window->isVisible());
    EXPECT_EQ(m.application.quitRequests, 1);
    settings->close();
    EXPECT_TRUE(waitUntil([&] { return m.application.quitRequests == 2; }));

    QMetaObject::invokeMethod(settings, "open");
    settings->close();  // the main window is still hidden
    EXPECT_TRUE(waitUntil([&] { return m.application.quitRequests == 3; }));
}

// The pickers' marks and the laughter model's enabling follow the queue,
// whether it changes through the menu or elsewhere.
TEST(MainWindowTest, PickersFollowTheQueueSettings) {
    MainWindow m;
    EXPECT_TRUE(m.checked("generalModelChoice"));
    EXPECT_FALSE(m.checked("laughterModelChoice"));
    EXPECT_FALSE(m.enabled("laughterModelChoice"));
    EXPECT_TRUE(m.enabled("generalModelChoice"));

    m.trigger("generalModelChoice");  // choosing the chosen entry keeps its mark
    EXPECT_TRUE(m.checked("generalModelChoice"));
    m.trigger("standardSpeedChoice");
    EXPECT_EQ(m.f.queue->settingsMap().value("speed"), "standard");
    EXPECT_TRUE(m.checked("standardSpeedChoice"));
    EXPECT_FALSE(m.checked("fastSpeedChoice"));
    m.f.queue->setSetting("speed", "fast");
    EXPECT_TRUE(m.checked("fastSpeedChoice"));
    EXPECT_FALSE(m.checked("standardSpeedChoice"));

    // The weights arrive; the next change of the queue enables the entry.
    const auto weights = m.f.queue->processor().weightsURL(tesmo::ModelChoice::laughter);
    std::filesystem::create_directories(weights.parent_path());
    std::ofstream(weights) << "weights";
    m.f.queue->setSetting("speed", "standard");
    EXPECT_TRUE(m.enabled("laughterModelChoice"));
    m.trigger("laughterModelChoice");
    EXPECT_EQ(m.f.queue->settingsMap().value("model"), "laughter");
    EXPECT_TRUE(m.checked("laughterModelChoice"));
    EXPECT_FALSE(m.checked("generalModelChoice"));
    m.f.queue->setSetting("model", "general");
    EXPECT_TRUE(m.checked("generalModelChoice"));
    EXPECT_FALSE(m.checked("laughterModelChoice"));
}

// Menu entries show their shortcuts as Linux menus write them.
TEST(MainWindowTest, MenuEntriesShowTheirShortcuts) {
    MainWindow m;
    QHash<QString, QString> shortcuts;
    for (QObject* object : m.window->findChildren<QObject*>())
        if (object->property("shortcutText").isValid())
            shortcuts.insert(object->property("text").toString(), object->property("shortcutText").toString());
    const std::pair<const char*, const char*> expected[] = {
        {"Add Files…", "Ctrl+O"},
        {"Compare", "Ctrl+Y"},
        {"Show Result in Folder", "Ctrl+R"},
        {"Show Original in Folder", "Ctrl+Alt+R"},
        {"Process Again", ""},
        {"Remove", "Ctrl+Backspace"},
        {"Preferences…", "Ctrl+,"},
        {"Quit", "Ctrl+Q"},
        {"Start", "Ctrl+Return"},
        {"Stop", "Ctrl+."},
        {"Fast", ""},
        {"Clear Finished", ""},
    };
    for (const auto& [text, keys] : expected) {
        ASSERT_TRUE(shortcuts.contains(QString::fromUtf8(text))) << text;
        EXPECT_EQ(shortcuts.value(QString::fromUtf8(text)), QString::fromUtf8(keys)) << text;
    }
    // Every menu of the menu bar is wide enough for its widest entry,
    // shortcut included.
    int menus = 0;
    for (QObject* menu : m.window->findChildren<QObject*>()) {
        if (!menu->inherits("QQuickMenu"))
            continue;
        QQuickItem* first = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, first), Q_ARG(int, 0));
        if (!first || !first->property("shortcutText").isValid())
            continue;  // the tool bar's and the settings window's menus
        ++menus;
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* entry = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
            ASSERT_NE(entry, nullptr);
            EXPECT_LE(entry->implicitWidth(), menu->property("availableWidth").toDouble())
                << entry->property("text").toString().toStdString();
        }
    }
    EXPECT_EQ(menus, 4);
}

}  // namespace

#include "MainWindowTest.moc"
