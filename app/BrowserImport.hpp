#pragma once

#include "DesktopServices.hpp"
#include "FolderAccess.hpp"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <vector>

namespace pravik {

class QueueModel;

// Files handed over by a web browser through "pravik://import?path=…"
// links. Only files lying directly in a download folder named "Pravik" that
// the user has allowed are queued. Main thread only.
class BrowserImport {
public:
    static constexpr const char* foldersKey = "browserImportFolders";

    // `home` is the user's home folder, normally the account's own.
    BrowserImport(DesktopServices& services, FolderAccess& folderAccess, std::filesystem::path home = accountHome());
    BrowserImport(const BrowserImport&) = delete;
    BrowserImport& operator=(const BrowserImport&) = delete;

    // Queues the accepted files of all links in one call and brings the
    // application to the front when any was accepted.
    void handle(const QList<QUrl>& urls, QueueModel& model);
    // The absolute paths a link carries, in order; empty for any other link.
    static QStringList paths(const QUrl& url);

    // The home folder of the account the process runs as.
    static std::filesystem::path accountHome();
    // <home>/Downloads/Pravik, resolved.
    std::filesystem::path defaultFolder() const;
    std::vector<std::filesystem::path> allowedFolders() const;
    // The question asked before a new download folder is allowed; `folder`
    // as shown, with the home folder abbreviated.
    static AlertRequest allowAlert(const QString& folder);

private:
    std::optional<std::filesystem::path> accept(const QString& path);
    bool isAllowed(const std::filesystem::path& folder) const;
    bool askToAllow(const std::filesystem::path& folder);
    // The folder's path with the home folder written as "~".
    QString abbreviated(const std::filesystem::path& folder) const;

    DesktopServices& services_;
    FolderAccess& folderAccess_;
    std::filesystem::path home_;
    QSet<QString> declined_;  // lower-cased folder paths refused during this run
};

}  // namespace pravik
