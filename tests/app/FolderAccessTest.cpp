/*
 * Tests how FolderAccess detects the sandbox, probes folders for writing, asks for a grant through
 * a panel and keeps grants across launches. The fixture pairs a real INI file with scripted
 * desktop services; reopen() replaces both to imitate a new start. Tests therefore let a
 * FolderAccess go out of use before reopening and build a new one on the new services. Real
 * folders are used throughout, so a leftover probe file would be found.
 */
#include "FolderAccess.hpp"
#include "QtTestApp.hpp"
#include "ScriptedDesktopServices.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariantList>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pravik::FolderAccess;

fs::path pathOf(const QTemporaryDir& dir) { return fs::path(dir.path().toStdString()); }

// With the scripted services a bookmark is simply the bytes of the folder's path, which lets tests
// predict the stored data.
QByteArray bytesOf(const fs::path& p) { return QByteArray::fromStdString(p.string()); }

// The iterator also returns names that start with a dot, so a forgotten probe file would be
// listed. The order is unspecified.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

// A temporary folder plus an INI file that stands in for the user's settings.
class FolderAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        pravik::test::app();
        ASSERT_TRUE(root.isValid());
        settings = std::make_unique<QSettings>(root.filePath("settings.ini"), QSettings::IniFormat);
        services = std::make_unique<pravik::test::ScriptedDesktopServices>(*settings);
    }
    // Reopens the settings file, as a later launch would.
    void reopen() {
        // Pending changes must reach the file before it is read again. The services are dropped
        // ahead of the settings they were built on. Recorded requests and unused answers go with
        // them, so check those before reopening.
        settings->sync();
        services.reset();
        settings = std::make_unique<QSettings>(root.filePath("settings.ini"), QSettings::IniFormat);
        services = std::make_unique<pravik::test::ScriptedDesktopServices>(*settings);
    }
    fs::path makeFolder(const char* name) {
        const fs::path p = pathOf(root) / name;
        fs::create_directories(p);
        return p;
    }
    // The panel answers with `answer`, or is cancelled.
    pravik::DesktopServices& answering(std::optional<fs::path> answer) {
        // Without an answer nothing is scripted, and a panel that opens all the same counts as
        // cancelled.
        if (answer)
            services->panelAnswers.push_back(std::vector<fs::path>{*answer});
        return *services;
    }
    const std::vector<pravik::OpenPanelRequest>& requests() const { return services->panelRequests; }

    // Declared first and so destroyed last: QSettings may still write its file on destruction, and
    // the services go before the settings.
    QTemporaryDir root;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<pravik::test::ScriptedDesktopServices> services;
};

struct EnvCase {
    const char* name;
    // No value means that the variable is unset, which differs from set but empty.
    std::optional<QByteArray> value;
    bool sandboxed;
};

// The presence of the variable decides, not its content, so an empty value also counts as
// sandboxed. The table calls the function that reads the environment afresh, since the cached one
// could not follow the changes.
TEST(FolderAccessSandbox, DetectedByVariablePresence) {
    const EnvCase cases[] = {
        {"unset", std::nullopt, false},
        {"empty", QByteArray(""), true},
        {"set", QByteArray("com.example.container"), true},
    };
    const QByteArray saved = qgetenv("APP_SANDBOX_CONTAINER_ID");
    // qgetenv() returns an empty array both for an unset and for an empty variable, so presence
    // has to be saved separately to restore the environment correctly for later tests.
    const bool wasSet = qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID");
    for (const auto& c : cases) {
        if (c.value)
            qputenv("APP_SANDBOX_CONTAINER_ID", *c.value);
        else
            qunsetenv("APP_SANDBOX_CONTAINER_ID");
        EXPECT_EQ(FolderAccess::sandboxedEnvironment(), c.sandboxed) << c.name;
    }
    if (wasSet)
        qputenv("APP_SANDBOX_CONTAINER_ID", saved);
    else
        qunsetenv("APP_SANDBOX_CONTAINER_ID");
    EXPECT_EQ(FolderAccess::isSandboxed(), FolderAccess::isSandboxed());  // computed once
}

TEST(FolderAccessProbe, NameIsUpperCaseUuid) {
    const QRegularExpression pattern(
        QStringLiteral("^\\.pravik-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString a = FolderAccess::probeName();
    EXPECT_TRUE(pattern.match(a).hasMatch()) << a.toStdString();
    // Two calls must differ, so a probe does not meet a file left by another one.
    EXPECT_NE(a, FolderAccess::probeName());
}

TEST_F(FolderAccessTest, OutsideSandboxDoesNothing) {
    const fs::path folder = makeFolder("out");
    const fs::path missing = pathOf(root) / "missing";
    FolderAccess access(answering(folder), false);
    // Outside the sandbox even a missing folder is reported as writable: the check returns at
    // once, without a probe or a panel.
    EXPECT_TRUE(access.ensureWritable(missing));
    EXPECT_TRUE(access.ensureWritable(folder));
    EXPECT_TRUE(entries(folder).empty());
    access.remember(folder);
    access.restore();
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(access.accessing().empty());
    // Reading the file afresh shows that remember() left nothing behind on disk either.
    reopen();
    EXPECT_FALSE(settings->contains(QStringLiteral("folderBookmarks")));
}

// A successful probe is enough in the sandbox, and the panel is a fallback for when it fails.
TEST_F(FolderAccessTest, GrantedFolderProbesWithoutPanel) {
    const fs::path folder = makeFolder("granted");
    FolderAccess access(answering(std::nullopt), true);
    EXPECT_TRUE(access.ensureWritable(folder));
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(entries(folder).empty()) << "probe file left behind";
}

TEST_F(FolderAccessTest, CanWriteTable) {
    const fs::path writable = makeFolder("writable");
    const fs::path missing = pathOf(root) / "missing";
    const fs::path file = pathOf(root) / "plain.txt";
    // The temporary QFile closes at the end of the statement and leaves an empty plain file, used
    // below as a path that is no folder.
    QFile(QString::fromStdString(file.string())).open(QIODevice::WriteOnly);
    struct Case {
        const char* name;
        fs::path folder;
        bool expected;
    };
    const Case cases[] = {
        {"writable", writable, true},
        {"missing", missing, false},
        {"notAFolder", file, false},
    };
    for (const auto& c : cases) EXPECT_EQ(FolderAccess::canWrite(c.folder), c.expected) << c.name;
    EXPECT_TRUE(entries(writable).empty());
}

TEST_F(FolderAccessTest, ReadOnlyFolderCannotBeWritten) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    const fs::path folder = makeFolder("readonly");
    // Reading and entering stay allowed, so it is the creation of the probe file that fails.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    FolderAccess access(answering(std::nullopt), true);
    EXPECT_FALSE(FolderAccess::canWrite(folder));
    EXPECT_FALSE(access.ensureWritable(folder));
    EXPECT_EQ(requests().size(), 1u);
    fs::permissions(folder, fs::perms::owner_all);
}

// A folder that does not exist cannot be probed, whoever runs the test, so
// it stands for a folder without permission in the panel cases.
struct PanelCase {
    const char* name;
    // The second answer creates the folder while the panel is open, as a user could with a new
    // folder button.
    enum class Answer { cancel, createRequested, otherFolder } answer;
    bool expected;
    // Number of grants kept afterwards. It can be 1 although the call fails, because a different
    // chosen folder is remembered too.
    std::size_t stored;
};

class FolderAccessPanelTest : public FolderAccessTest, public ::testing::WithParamInterface<PanelCase> {};

// The result concerns the requested folder, not the chosen one. Choosing another folder stores
// that grant, but the requested folder still cannot be written, so the call returns false.
TEST_P(FolderAccessPanelTest, AsksAndAnswersForRequestedFolder) {
    const PanelCase& c = GetParam();
    const fs::path requested = pathOf(root) / "Enhanced Files";
    const fs::path other = makeFolder("other");
    services->panel = [&](const pravik::OpenPanelRequest&) -> std::optional<std::vector<fs::path>> {
        switch (c.answer) {
            case PanelCase::Answer::cancel: return std::nullopt;
            case PanelCase::Answer::createRequested: fs::create_directories(requested); return std::vector{requested};
            case PanelCase::Answer::otherFolder: return std::vector{other};
        }
        return std::nullopt;
    };
    FolderAccess access(*services, true);
    EXPECT_EQ(access.ensureWritable(requested), c.expected);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].directory, requested);
    EXPECT_FALSE(requests()[0].canChooseFiles);
    EXPECT_TRUE(requests()[0].canChooseDirectories);
    EXPECT_TRUE(requests()[0].canCreateDirectories);
    EXPECT_EQ(requests()[0].prompt, QStringLiteral("Allow"));
    EXPECT_EQ(requests()[0].message,
              QStringLiteral("Pravik needs your permission to save enhanced files in “Enhanced Files”."));
    EXPECT_EQ(access.storedBookmarks().size(), c.stored);
    EXPECT_EQ(access.accessing().size(), c.stored);
    // The folder exists just in the case where the panel created it; the probe made there must
    // have been removed.
    if (fs::exists(requested)) {
        EXPECT_TRUE(entries(requested).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FolderAccessPanelTest,
    ::testing::Values(PanelCase{"cancel", PanelCase::Answer::cancel, false, 0},
                      PanelCase{"grantRequested", PanelCase::Answer::createRequested, true, 1},
                      PanelCase{"grantOther", PanelCase::Answer::otherFolder, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderAccessTest, MessageUsesLastComponentEvenWithTrailingSeparator) {
    FolderAccess access(answering(std::nullopt), true);
    // Appending an empty component leaves a trailing separator, for which filename() is empty. The
    // message must still name "missing".
    EXPECT_FALSE(access.ensureWritable(pathOf(root) / "missing" / ""));
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].message, QStringLiteral("Pravik needs your permission to save enhanced files in “missing”."));
}

// Remembering a, b, a keeps three entries in that order, and repeats are not merged. The inner
// scope ends the first object before the settings are reopened.
TEST_F(FolderAccessTest, GrantsSurviveRestartInOrderWithDuplicates) {
    const fs::path a = makeFolder("a");
    const fs::path b = makeFolder("b");
    {
        FolderAccess access(*services, true);
        access.remember(a);
        access.remember(b);
        access.remember(a);
        EXPECT_EQ(access.accessing(), (std::vector<fs::path>{a, b, a}));
    }
    reopen();
    FolderAccess later(*services, true);
    EXPECT_EQ(later.storedBookmarks(), (std::vector<QByteArray>{bytesOf(a), bytesOf(b), bytesOf(a)}));
    later.restore();
    EXPECT_EQ(later.accessing(), (std::vector<fs::path>{a, b, a}));
}

// A list with one element is an edge case of storing lists in an INI file, so it gets its own
// round trip.
TEST_F(FolderAccessTest, SingleGrantSurvivesRestart) {
    const fs::path a = makeFolder("only");
    FolderAccess(*services, true).remember(a);
    reopen();
    EXPECT_EQ(FolderAccess(*services, true).storedBookmarks(), (std::vector<QByteArray>{bytesOf(a)}));
}

TEST_F(FolderAccessTest, UnresolvableGrantIsSkippedAndKept) {
    const fs::path gone = makeFolder("gone");
    const fs::path kept = makeFolder("kept");
    {
        FolderAccess access(*services, true);
        access.remember(gone);
        access.remember(kept);
    }
    fs::remove(gone);
    reopen();
    FolderAccess later(*services, true);
    later.restore();
    // The deleted folder is passed over without stopping the ones after it. Its bookmark stays
    // stored, so two entries remain while one is in use.
    EXPECT_EQ(later.accessing(), (std::vector<fs::path>{kept}));
    EXPECT_EQ(later.storedBookmarks().size(), 2u);
}

// The stored list is accepted whole or not at all: a byte array followed by the number 42 reads as
// 0 entries, not 1.
TEST_F(FolderAccessTest, StoredListRules) {
    struct Case {
        const char* name;
        std::optional<QVariant> stored;
        std::size_t readable;
    };
    const Case cases[] = {
        {"missing", std::nullopt, 0},
        {"allData", QVariantList{QByteArray("/x"), QByteArray("/y")}, 2},
        {"oneNotData", QVariantList{QByteArray("/x"), 42}, 0},
        {"stringElement", QVariantList{QByteArray("/x"), QStringLiteral("/y")}, 0},
        {"notAList", QStringLiteral("/x"), 0},
    };
    const fs::path fresh = makeFolder("fresh");
    for (const auto& c : cases) {
        // The previous round stored a grant under this key, so it is cleared before the next
        // value.
        settings->remove(QStringLiteral("folderBookmarks"));
        if (c.stored) settings->setValue(QStringLiteral("folderBookmarks"), *c.stored);
        // Reopening makes the value come back from the file, so the types tested are those that
        // survive storage and not the ones held in memory.
        reopen();
        FolderAccess access(*services, true);
        EXPECT_EQ(access.storedBookmarks().size(), c.readable) << c.name;
        // An unreadable list is replaced by one holding only the new grant.
        access.remember(fresh);
        EXPECT_EQ(access.storedBookmarks().size(), c.readable + 1) << c.name;
        EXPECT_EQ(access.storedBookmarks().back(), bytesOf(fresh)) << c.name;
    }
}

}  // namespace
