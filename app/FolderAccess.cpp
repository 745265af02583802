/*
 * Keeps folder grants as a list among the stored values and turns a missing write permission into
 * a question to the user. A folder picked in the open panel is appended to that list and, if it
 * exists, noted as being accessed; restoring walks the same list and notes the folders that are
 * still there. Outside the sandbox nothing is stored or restored, and a folder counts as writable
 * without being probed.
 */
#include "FolderAccess.hpp"

#include "PathText.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>
#include <QVariant>
#include <QVariantList>

#include <system_error>

namespace pravik {
namespace {

QString key() { return QString::fromUtf8(FolderAccess::bookmarksKey.data(), FolderAccess::bookmarksKey.size()); }

std::optional<QByteArray> makeBookmark(const std::filesystem::path& folder) {
    if (folder.empty()) return std::nullopt;
    std::error_code error;
    // A relative path would mean another folder in a run started elsewhere, so it is made absolute
    // first. Normalizing works on the text alone: `/a/b/../c` is stored as `/a/c`, without a look
    // at symbolic links.
    const auto absolute = std::filesystem::absolute(folder, error);
    if (error) return std::nullopt;
    const auto u8 = absolute.lexically_normal().u8string();
    return QByteArray(reinterpret_cast<const char*>(u8.data()), static_cast<qsizetype>(u8.size()));
}

std::optional<std::filesystem::path> resolveBookmark(const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(data.constData()),
                                               static_cast<std::size_t>(data.size())));
}

// The folder's own name, also for paths that end in a separator.
QString lastComponent(const std::filesystem::path& folder) {
    // `/a/b/` has an empty file name; its parent path is `/a/b`, which gives "b".
    auto p = folder;
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    return toQString(p.filename());
}

}  // namespace

bool FolderAccess::sandboxedEnvironment() { return qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID"); }

bool FolderAccess::isSandboxed() {
    static const bool value = sandboxedEnvironment();
    return value;
}

FolderAccess::FolderAccess(DesktopServices& services, bool sandboxed) : services_(services), sandboxed_(sandboxed) {}

std::vector<QByteArray> FolderAccess::storedBookmarks() const {
    const QVariant value = services_.value(key());
    if (!value.isValid() || value.typeId() != QMetaType::QVariantList) return {};
    std::vector<QByteArray> result;
    for (const QVariant& element : value.toList()) {
        if (element.typeId() != QMetaType::QByteArray) return {};
        result.push_back(element.toByteArray());
    }
    return result;
}

void FolderAccess::startAccessing(const std::filesystem::path& folder) {
    std::error_code error;
    // A missing folder and a failed check both come out as false here, without an exception.
    if (std::filesystem::is_directory(folder, error)) accessing_.push_back(folder);
}

void FolderAccess::remember(const std::filesystem::path& folder) {
    if (!sandboxed_) return;
    const auto bookmark = makeBookmark(folder);
    if (!bookmark) return;
    QVariantList list;
    for (const QByteArray& stored : storedBookmarks()) list.push_back(stored);
    list.push_back(*bookmark);
    // Stored before the folder is checked, so the grant is kept even if the folder cannot be
    // reached right now.
    services_.setValue(key(), list);
    startAccessing(folder);
}

void FolderAccess::restore() {
    if (!sandboxed_) return;
    // Entries that no longer resolve stay stored; the list is never rewritten here.
    for (const QByteArray& stored : storedBookmarks()) {
        if (const auto folder = resolveBookmark(stored)) startAccessing(*folder);
    }
}

QString FolderAccess::probeName() {
    return QStringLiteral(".pravik-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool FolderAccess::canWrite(const std::filesystem::path& folder) {
    QFile probe(toQString(folder / probeName().toStdString()));
    // Tries a real write instead of reading permission bits, which can't tell about a read-only
    // mount. NewOnly makes the open fail if the name exists, so the removal below can only hit the
    // file made here.
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    probe.close();
    probe.remove();  // a failed removal does not change the answer
    return true;
}

bool FolderAccess::ensureWritable(const std::filesystem::path& folder) {
    if (!sandboxed_) return true;
    if (canWrite(folder)) return true;
    OpenPanelRequest request;
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.canCreateDirectories = true;
    request.directory = folder;
    request.prompt = QCoreApplication::translate("FolderAccess", "Allow");
    request.message = QCoreApplication::translate("FolderAccess",
                                                  "Pravik needs your permission to save enhanced files in “%1”.")
                          .arg(lastComponent(folder));
    const auto chosen = services_.runOpenPanel(request);
    // Cancelling stores nothing and counts as a refusal.
    if (!chosen || chosen->empty()) return false;
    remember(chosen->front());
    // The probe repeats in the folder asked about, not the one chosen.
    return canWrite(folder);
}

}  // namespace pravik
