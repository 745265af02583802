#pragma once

#include "FolderAccess.hpp"

#include <QHash>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <vector>

namespace pravik {

// What the queue needs from the desktop, with every window-bound piece
// injected so the core runs headless. Main thread only.
class DesktopServices {
public:
    struct Hooks {
        std::function<void(const QString& text)> announce;
        std::function<void()> requestAttention;
        std::function<void(const QString& title, const QString& message)> alert;
        // Files or folders chosen to add; empty when cancelled.
        std::function<std::vector<std::filesystem::path>()> openPanel;
        FolderAccess::Panel folderPanel;
    };

    // `arguments` as in QCoreApplication::arguments(); "-Key value" pairs
    // override stored values for this run only.
    DesktopServices(QSettings& settings, const QStringList& arguments = {}, Hooks hooks = {});
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    static QHash<QString, QString> parseOverrides(const QStringList& arguments);

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    bool contains(const QString& key) const;
    // Stored persistently; an override still wins for this run.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    void announce(const QString& text) const;
    void requestAttention() const;
    void alert(const QString& title, const QString& message) const;
    std::vector<std::filesystem::path> openPanel() const;

    QSettings& settings() const { return settings_; }
    const Hooks& hooks() const { return hooks_; }

private:
    QSettings& settings_;
    QHash<QString, QString> overrides_;
    Hooks hooks_;
};

}  // namespace pravik
