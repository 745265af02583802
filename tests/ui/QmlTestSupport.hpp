#pragma once

#include "MenuCommands.hpp"
#include "QtTestApp.hpp"
#include "QueueModel.hpp"
#include "ScriptedDesktopServices.hpp"
#include "TestSupport.hpp"
#include "UiTypes.hpp"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSettings>
#include <QSGRendererInterface>

#include <filesystem>
#include "AppLanguage.hpp"

#include <memory>
#include <stdexcept>
#include <string>

namespace pravik::test {

// The application's single queue as the views see it, on temporary
// settings, with panels and alerts scripted. No model is installed unless a
// test links one into `models`.
struct QueueFixture {
    tesmo::test::TempDir dir;
    QSettings settings{QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat};
    ScriptedDesktopServices services{settings};
    std::filesystem::path models = dir / "Models";
    std::unique_ptr<QueueModel> queue;
    std::unique_ptr<MenuCommands> menus;

    QueueFixture() {
        // Software drawing, so grabbed images are the same on every machine.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        app();
        std::filesystem::create_directories(models);
        // The interface language as the program sets it up.
        AppLanguage::install(services);
        queue = std::make_unique<QueueModel>(services, models);
        menus = std::make_unique<MenuCommands>(*queue, services);
    }
};

// One view file of the interface, loaded into its own window with the
// fixture's queue installed. `properties` are set before it is shown.
class QmlView {
public:
    QmlView(QueueFixture& fixture, const QString& name, const QVariantMap& properties = {}, QSize size = {400, 300}) {
        ui::install(engine_, *fixture.queue, fixture.menus.get());
        view_ = std::make_unique<QQuickView>(&engine_, nullptr);
        view_->setResizeMode(QQuickView::SizeRootObjectToView);
        view_->setInitialProperties(properties);
        view_->setSource(QUrl(QStringLiteral("qrc:/ui/") + name + QStringLiteral(".qml")));
        if (view_->status() != QQuickView::Ready) {
            std::string errors;
            for (const auto& error : view_->errors())
                errors += error.toString().toStdString() + "\n";
            throw std::runtime_error("cannot load " + name.toStdString() + ":\n" + errors);
        }
        view_->resize(size);
        view_->show();
    }

    QQuickItem* root() const { return view_->rootObject(); }
    QQuickView& window() const { return *view_; }
    QQmlEngine& engine() { return engine_; }
    // The first item below the root whose objectName is `name`.
    template <typename T = QQuickItem>
    T* find(const QString& name) const {
        return root()->findChild<T*>(name);
    }
    QImage grab() { return view_->grabWindow(); }

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickView> view_;
};

// A top-level QML window (ApplicationWindow, Window) made from a view file.
inline std::unique_ptr<QObject> createWindow(QQmlEngine& engine, const QString& name, QObject* application = nullptr) {
    if (application)
        engine.rootContext()->setContextProperty(QStringLiteral("application"), application);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/ui/") + name + QStringLiteral(".qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        throw std::runtime_error("cannot create " + name.toStdString() + ": " + component.errorString().toStdString());
    return object;
}

} // namespace pravik::test
