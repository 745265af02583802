#include "QmlTestSupport.hpp"

#include <gtest/gtest.h>

#include <QQuickWindow>

namespace {

using pravik::test::QueueFixture;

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

TEST(MainWindowTest, OpensWithTitleSizesAndMenus) {
    QueueFixture f;
    QQmlEngine engine;
    pravik::ui::install(engine, *f.queue, f.menus.get());
    Application application;
    auto object = pravik::test::createWindow(engine, "Main", &application);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Pravik");
    EXPECT_EQ(window->width(), 1000);
    EXPECT_EQ(window->height(), 660);
    EXPECT_EQ(window->minimumSize(), QSize(760, 520));
    // Closing the window asks the application, which may refuse.
    window->close();
    EXPECT_EQ(application.quitRequests, 1);
    EXPECT_TRUE(window->isVisible());
}

}  // namespace

#include "MainWindowTest.moc"
