#pragma once

#include "DesktopServices.hpp"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace pravik {

// Folder grants for the app sandbox. On Linux a grant ("bookmark") is the
// folder's path as UTF-8 bytes, and starting its scope checks that the folder
// is reachable. Main thread only.
class FolderAccess {
public:
    static constexpr std::string_view bookmarksKey = "folderBookmarks";

    // Process-wide, read once from the environment.
    static bool isSandboxed();
    // Reads the environment now (for callers that must not cache).
    static bool sandboxedEnvironment();

    // Grants are stored among `services`' values and asked for through its
    // open panel.
    explicit FolderAccess(DesktopServices& services, bool sandboxed = isSandboxed());
    FolderAccess(const FolderAccess&) = delete;
    FolderAccess& operator=(const FolderAccess&) = delete;

    bool sandboxed() const { return sandboxed_; }
    void remember(const std::filesystem::path& folder);
    void restore();
    bool ensureWritable(const std::filesystem::path& folder);

    // Creates and at once removes a probe file in `folder`.
    static bool canWrite(const std::filesystem::path& folder);
    static QString probeName();

    // The stored grants; empty when missing or when any element is not data.
    std::vector<QByteArray> storedBookmarks() const;
    // Folders whose scope this object started, in order; never shrinks.
    const std::vector<std::filesystem::path>& accessing() const { return accessing_; }

private:
    void startAccessing(const std::filesystem::path& folder);

    DesktopServices& services_;
    bool sandboxed_;
    std::vector<std::filesystem::path> accessing_;
};

}  // namespace pravik
