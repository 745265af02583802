#pragma once

#include "DesktopServices.hpp"

#include <QPointer>
#include <QString>
#include <QWindow>

namespace pravik {

// The desktop services on a Linux desktop: QFileDialog and QMessageBox for
// panels and alerts, the freedesktop file manager interface over D-Bus for
// revealing files, QDesktopServices for opening them, and the main window
// for attention requests and announcements. Needs a QApplication.
class QtDesktopServices : public DesktopServices {
public:
    using DesktopServices::DesktopServices;

    // The window that alerts, panels and attention requests belong to.
    void setMainWindow(QWindow* window) { mainWindow_ = window; }
    QWindow* mainWindow() const { return mainWindow_; }

    std::optional<std::vector<std::filesystem::path>> runOpenPanel(const OpenPanelRequest& request) override;
    AlertResponse runAlert(const AlertRequest& request) override;
    void reveal(const std::vector<std::filesystem::path>& files) override;
    void open(const std::filesystem::path& file) override;
    bool isActive() const override;
    void activate() override;
    void requestAttention() override;
    void announce(const QString& text) override;

    // The text most recently given to announce(); empty before the first.
    const QString& lastAnnouncement() const { return lastAnnouncement_; }

private:
    QPointer<QWindow> mainWindow_;
    QString lastAnnouncement_;
};

}  // namespace pravik
