#pragma once

#include <QHash>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <filesystem>
#include <optional>
#include <vector>

namespace pravik {

// Kinds of files an open panel offers.
enum class ContentType { audio, movie, audiovisualContent, folder };

struct OpenPanelRequest {
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    bool canCreateDirectories = false;
    std::vector<ContentType> allowedContentTypes;  // empty: any file
    std::optional<std::filesystem::path> directory;  // where the panel starts
    QString prompt;   // the confirming button
    QString message;  // shown above the file list
};

enum class AlertResponse { firstButton, secondButton };

// A modal question with two buttons, the first being the default (Return).
// Escape and closing the alert always answer `cancelButton`, so a refusal is
// never mistaken for consent.
struct AlertRequest {
    QString message;
    QString informativeText;
    QString firstButton;
    QString secondButton;
    AlertResponse cancelButton;
};

// What the application needs from the desktop: stored values, modal panels
// and alerts, the file manager, and the application's own standing. The
// stored values live here; everything that needs a window is virtual, so
// the queue's logic runs and is tested without one. Main thread only.
class DesktopServices {
public:
    // `arguments` as in QCoreApplication::arguments(); "-Key value" pairs
    // override stored values for this run only.
    explicit DesktopServices(QSettings& settings, const QStringList& arguments = {});
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;
    virtual ~DesktopServices() = default;

    static QHash<QString, QString> parseOverrides(const QStringList& arguments);

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    bool contains(const QString& key) const;
    // Stored persistently; an override still wins for this run.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    QSettings& settings() const { return settings_; }

    // The chosen files or folders in the panel's order; none when cancelled.
    virtual std::optional<std::vector<std::filesystem::path>> runOpenPanel(const OpenPanelRequest& request) = 0;
    virtual AlertResponse runAlert(const AlertRequest& request) = 0;
    // Shows all of the files in one file manager window.
    virtual void reveal(const std::vector<std::filesystem::path>& files) = 0;
    // Opens a file with its default application.
    virtual void open(const std::filesystem::path& file) = 0;
    // Whether the application is the one the user works in.
    virtual bool isActive() const = 0;
    // Brings the application's windows to the front.
    virtual void activate() = 0;
    // A single, informational request for the user's attention.
    virtual void requestAttention() = 0;
    // Spoken by assistive technology.
    virtual void announce(const QString& text) = 0;

private:
    QSettings& settings_;
    QHash<QString, QString> overrides_;
};

}  // namespace pravik
