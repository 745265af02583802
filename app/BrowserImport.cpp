/*
 * Takes media files named in links from a browser into the queue, provided they lie in an allowed
 * folder. handle() gets the paths out of each link, passes each one through accept() and adds
 * those that pass to the model in one call. accept() resolves the path before judging it and turns
 * to askToAllow() when the folder is not yet allowed. A folder agreed to is stored for later
 * links; a refused one is kept in declined_, so this object does not ask about it again.
 */
#include "BrowserImport.hpp"

#include "MediaInfo.hpp"
#include "PathText.hpp"
#include "QueueModel.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <QVariant>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

Q_LOGGING_CATEGORY(browserImportLog, "app.pravik.browser-import", QtInfoMsg)

namespace pravik {
namespace {

// A free function has no class to supply the translation context, so it is spelled out; changing
// it would detach these texts from their translations.
QString tr(const char* text) { return QCoreApplication::translate("pravik::BrowserImport", text); }

bool sameText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Absolute, without "." and "..", links resolved as far as the path exists.
std::filesystem::path resolved(const std::filesystem::path& path) {
    // With an error code, failure is reported here instead of thrown; the path is then only tidied
    // as text, with its links left unresolved.
    std::error_code error;
    auto result = std::filesystem::weakly_canonical(path, error);
    if (error)
        return path.lexically_normal();
    return result;
}

// The path as compared and stored: no trailing separator, so a folder
// written as "…/Pravik/" matches "…/Pravik".
QString folderText(const std::filesystem::path& folder) {
    auto p = folder.lexically_normal();
    // A trailing separator leaves the filename empty: "/a/Pravik/" has the parent path
    // "/a/Pravik". The root has no filename either and must stay as it is.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path())
        p = p.parent_path();
    return toQString(p);
}

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    return !error && regular;
}

// The path never reaches the log; only the reason does.
void logRejection(const char* reason) {
    qCInfo(browserImportLog, "rejected <private>: %s", reason);
}

}  // namespace

BrowserImport::BrowserImport(DesktopServices& services, FolderAccess& folderAccess, std::filesystem::path home)
    : services_(services), folderAccess_(folderAccess), home_(std::move(home)) {}

std::filesystem::path BrowserImport::accountHome() {
    // The account's own home, which differs from $HOME inside a sandbox.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return std::filesystem::path(entry->pw_dir);
    // Reached when the account has no entry or its home is empty.
    return toPath(QDir::homePath());
}

std::filesystem::path BrowserImport::defaultFolder() const { return resolved(home_ / "Downloads" / "Pravik"); }

std::vector<std::filesystem::path> BrowserImport::allowedFolders() const {
    std::vector<std::filesystem::path> folders;
    for (const QString& entry : services_.value(QString::fromLatin1(foldersKey)).toStringList())
        folders.push_back(toPath(entry));
    return folders;
}

QStringList BrowserImport::paths(const QUrl& url) {
    if (url.scheme().isEmpty() || !sameText(url.scheme(), QStringLiteral("pravik")))
        return {};
    if (url.host().isEmpty() || !sameText(url.host(), QStringLiteral("import")))
        return {};
    if (!url.hasQuery())
        return {};
    QStringList result;
    // Items are split before they are decoded, so a file name holding "%26" stays whole and comes
    // out with a plain "&".
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (name == QLatin1String("path") && value.startsWith(QLatin1Char('/')))
            result.push_back(value);
    }
    return result;
}

void BrowserImport::handle(const QList<QUrl>& urls, QueueModel& model) {
    std::vector<std::filesystem::path> accepted;
    qsizetype count = 0;
    for (const QUrl& url : urls) {
        const QStringList linkPaths = paths(url);
        if (linkPaths.isEmpty()) {
            qCInfo(browserImportLog, "ignored a link without import paths");
            continue;
        }
        for (const QString& path : linkPaths) {
            // Repeats count too: the same file linked twice is logged as "accepted 1 of 2 paths".
            // Duplicates are found after resolving, so two spellings of one file can collapse into
            // one.
            ++count;
            const auto file = accept(path);
            if (file && std::find(accepted.begin(), accepted.end(), *file) == accepted.end())
                accepted.push_back(*file);
        }
    }
    qCInfo(browserImportLog, "%s",
           qUtf8Printable(QStringLiteral("accepted %1 of %2 paths").arg(qsizetype(accepted.size())).arg(count)));
    if (accepted.empty())
        return;
    model.add(accepted);
    services_.activate();
}

// The rules run in order; the first that fails names the reason.
std::optional<std::filesystem::path> BrowserImport::accept(const QString& path) {
    // Resolving comes first so that a symbolic link in a Pravik folder is judged by where its
    // target lies.
    const auto file = resolved(toPath(path));
    const auto folder = file.parent_path();
    if (!sameText(toQString(folder.filename()), QStringLiteral("Pravik"))) {
        logRejection("not in a Pravik folder");
        return std::nullopt;
    }
    if (!tesmo::MediaInfo::isCandidate(file)) {
        logRejection("not audio or video");
        return std::nullopt;
    }
    if (!isAllowed(folder) && !askToAllow(folder)) {
        logRejection("folder not allowed");
        return std::nullopt;
    }
    // The dialogs give the file time to change; judge it again as it is now.
    const auto again = resolved(file);
    if (!sameText(folderText(again.parent_path()), folderText(folder)) || !tesmo::MediaInfo::isCandidate(again)) {
        logRejection("moved outside the folder");
        return std::nullopt;
    }
    // Resolving does not require the path to exist, so that is settled here; a missing file and a
    // directory both fail.
    if (!isRegularFile(again)) {
        logRejection("not a file");
        return std::nullopt;
    }
    return again;
}

// Outside the sandbox the default folder passes without being stored. Inside it, even that folder
// needs a stored entry and working read access.
bool BrowserImport::isAllowed(const std::filesystem::path& folder) const {
    const QString text = folderText(folder);
    const bool sandboxed = folderAccess_.sandboxed();
    if (!sandboxed && sameText(text, folderText(defaultFolder())))
        return true;
    const auto folders = allowedFolders();
    // Stored entries are compared as text, without resolving their links, so they must have the
    // resolved form that askToAllow() writes.
    const bool stored = std::any_of(folders.begin(), folders.end(),
                                    [&](const auto& entry) { return sameText(folderText(entry), text); });
    if (!stored)
        return false;
    // In the sandbox the grant restored at launch may no longer hold.
    return !sandboxed || ::access(folder.c_str(), R_OK) == 0;
}

QString BrowserImport::abbreviated(const std::filesystem::path& folder) const {
    const QString text = folderText(folder);
    // The folder passed in is already resolved, so the home is tried both as given and resolved.
    // With the home "/home/me", "/home/me/Downloads/Pravik" becomes "~/Downloads/Pravik".
    for (const auto& home : {home_, resolved(home_)}) {
        const QString prefix = folderText(home);
        if (prefix.isEmpty() || prefix == QLatin1String("/"))
            continue;
        if (text == prefix)
            return QStringLiteral("~");
        // The added slash keeps a sibling such as "/home/me2" from passing as part of "/home/me".
        if (text.startsWith(prefix + QLatin1Char('/')))
            return QLatin1Char('~') + text.mid(prefix.size());
    }
    return text;
}

// Cancel is the first button here, unlike in the quit alert, so consent arrives as secondButton.
AlertRequest BrowserImport::allowAlert(const QString& folder) {
    return {
        tr("Open files saved in “%1”?").arg(folder),
        tr("Your browser saved media for Pravik in this folder. "
           "Allow this only if it’s your browser’s download folder."),
        tr("Cancel"),
        tr("Allow"),
        AlertResponse::firstButton,
    };
}

bool BrowserImport::askToAllow(const std::filesystem::path& folder) {
    const QString text = folderText(folder);
    // Lower-cased so that the lookup ignores case, as the folder comparisons do.
    const QString key = text.toLower();
    if (declined_.contains(key))
        return false;
    services_.activate();

    // When called from accept(), the default folder gets here only in the sandbox; it skips this
    // alert but still needs the panel below.
    if (!sameText(text, folderText(defaultFolder()))) {
        if (services_.runAlert(allowAlert(abbreviated(folder))) != AlertResponse::secondButton) {
            declined_.insert(key);
            return false;
        }
    }

    auto grant = folder;
    if (folderAccess_.sandboxed()) {
        OpenPanelRequest request;
        request.canChooseFiles = false;
        request.canChooseDirectories = true;
        request.canCreateDirectories = false;
        request.directory = folder;
        request.prompt = tr("Allow");
        request.message =
            tr("Pravik needs your permission to open files your browser saves in “%1”.").arg(toQString(folder.filename()));
        const auto chosen = services_.runOpenPanel(request);
        // Cancelling, choosing nothing or picking another folder, even a parent of this one,
        // counts as a refusal.
        if (!chosen || chosen->empty() || !sameText(folderText(resolved(chosen->front())), text)) {
            declined_.insert(key);
            return false;
        }
        // The grant keeps the path as the panel returned it, while the list below stores the
        // resolved text.
        grant = chosen->front();
    }
    folderAccess_.remember(grant);

    QStringList stored = services_.value(QString::fromLatin1(foldersKey)).toStringList();
    // The folder may already be listed if only its read access was lost in the sandbox; a renewed
    // grant must not add a second entry.
    const bool known = std::any_of(stored.begin(), stored.end(),
                                   [&](const QString& entry) { return sameText(folderText(toPath(entry)), text); });
    if (!known) {
        stored.push_back(text);
        services_.setValue(QString::fromLatin1(foldersKey), stored);
    }
    return true;
}

}  // namespace pravik
