#pragma once

#include "AppDelegate.hpp"
#include "MenuCommands.hpp"
#include "QtDesktopServices.hpp"
#include "SingleInstance.hpp"

#include <QObject>
#include <QQmlApplicationEngine>
#include <QSettings>

#include <memory>

namespace pravik {

// The application: its stored values, desktop services, delegate (which
// owns the queue), menu commands and the views. Made once by main() after
// the QApplication.
class KorvaneApp : public QObject {
    Q_OBJECT
public:
    KorvaneApp();
    ~KorvaneApp() override;

    // Hands the arguments to a running instance when there is one; false
    // then, and this process should end.
    bool claimInstance();
    // Builds the windows and handles this launch's own arguments.
    bool launch();

    // For the views: quit after the confirmation; true when quitting.
    Q_INVOKABLE bool requestQuit();
    Q_INVOKABLE void showSettings();

    AppDelegate& delegate() { return delegate_; }
    QtDesktopServices& services() { return services_; }

signals:
    void settingsRequested();

private:
    void openArguments(const QStringList& arguments);

    QSettings settings_;
    QtDesktopServices services_;
    AppDelegate delegate_;
    MenuCommands* menus_ = nullptr;
    SingleInstance instance_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
};

}  // namespace pravik
