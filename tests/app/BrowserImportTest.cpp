/*
 * Tests how import links given to BrowserImport turn into queued media files, which dialogs are
 * shown on the way and which lines are logged. Most tests build a Fixture with real sound files in
 * a temporary home, script the dialog answers, pass links to handle() and then compare log lines,
 * queue, settings and recorded requests. Answers must be scripted before handle() runs, because
 * the dialogs are answered inside that call. Captured log lines live in one static list, which a
 * new Fixture empties.
 */
#include "BrowserImport.hpp"

#include "FolderAccess.hpp"
#include "PathText.hpp"
#include "QtTestApp.hpp"
#include "QueueItem.hpp"
#include "QueueModel.hpp"
#include "ScriptedDesktopServices.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <QSettings>
#include <QThreadPool>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Readable failure messages for texts.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

namespace fs = std::filesystem;
using pravik::AlertResponse;
using pravik::BrowserImport;
using pravik::toQString;

// Collects this component's log lines while alive; other categories pass on.
class LogCapture {
public:
    // The captured list is static and outlives this object, so it is emptied here; otherwise lines
    // from an earlier fixture would show up in the next comparison.
    LogCapture() : previous_(qInstallMessageHandler(&LogCapture::handler)) { lines().clear(); }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A Qt message handler is a plain function pointer without an object behind it, so the
    // captured lines have to be reachable statically. Two captures alive at once would share this
    // list.
    static std::vector<QString>& lines() {
        static std::vector<QString> captured;
        return captured;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        // The category may be null, so it is tested first. Wrapping both sides in QLatin1String
        // compares the characters and not the pointers.
        if (context.category && QLatin1String(context.category) == QLatin1String("app.pravik.browser-import")) {
            // A line of this category at any level other than info fails the running test, even
            // when its text is the expected one.
            EXPECT_EQ(type, QtInfoMsg);
            lines().push_back(message);
        }
    }
    QtMessageHandler previous_;
};

QUrl link(const std::vector<QString>& paths) {
    QString text = QStringLiteral("pravik://import");
    for (std::size_t i = 0; i < paths.size(); ++i)
        text += (i == 0 ? QStringLiteral("?path=") : QStringLiteral("&path=")) +
                QString::fromLatin1(QUrl::toPercentEncoding(paths[i], "/"));
    // Strict mode yields an invalid URL for malformed text instead of repairing it, so a mistake
    // in the building above would not go unnoticed.
    return QUrl(text, QUrl::StrictMode);
}

QUrl link(const std::vector<fs::path>& files) {
    std::vector<QString> texts;
    for (const auto& file : files)
        texts.push_back(toQString(file));
    return link(texts);
}

// The word in angle brackets is literal log text that takes the place of the path, so a rejection
// can be recognised by its reason alone.
QString rejected(const char* reason) { return QStringLiteral("rejected <private>: ") + QLatin1String(reason); }
// The second number counts the absolute path values from the links of one handle() call, repeats
// included. The first counts the files that were newly queued.
QString accepted(int n, int of) { return QStringLiteral("accepted %1 of %2 paths").arg(n).arg(of); }

// A home folder with the browser's download folder, a settings file, the
// scripted desktop and a queue; all inside one temporary folder.
struct Fixture {
    // The body runs after the members below are built, so the paths and the log capture are ready
    // when the two sample files are made. Sandboxing is off unless a test asks for it, which
    // decides whether folder access needs a panel.
    explicit Fixture(bool sandboxed = false) : access(services, sandboxed) {
        fs::create_directories(downloads);
        fs::create_directories(home / "Music");
        tone(downloads / "a.wav");
        tone(downloads / "b.wav");
    }
    ~Fixture() {
        // Let the queue's probes finish before their files go away.
        QThreadPool::globalInstance()->waitForDone();
    }

    // Puts a short playable sound file at the given place and creates missing parent folders. The
    // first call makes a sample with sox, which must be installed, and later calls copy it. The
    // copy has no overwrite option, so using the same target twice in one fixture throws.
    void tone(const fs::path& file) {
        fs::create_directories(file.parent_path());
        if (sample.empty()) {
            sample = dir / "tone.wav";
            const std::string command = "sox -n -r 16000 -c 1 -b 16 '" + sample.string() + "' synth 0.3 sine 440";
            // A fatal assertion leaves just this function, not the constructor or test that called
            // it. It also requires the function to return void.
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
        fs::copy_file(sample, file);
    }
    // Keeps the order of the model, so comparing with a list also checks the order of queueing.
    std::vector<fs::path> queued() const {
        std::vector<fs::path> result;
        for (const auto& item : model.items())
            result.push_back(item->url());
        return result;
    }
    // Gives an empty list when the key is absent as well as when an empty list is stored. Tests
    // that care about the difference ask contains() instead.
    QStringList stored() const { return services.value(QString::fromLatin1(BrowserImport::foldersKey)).toStringList(); }
    // No log line may name a file or folder.
    void expectNoPathsLogged() const {
        // The home and the other test folders lie inside the temporary folder, so searching for
        // this one prefix covers the paths the tests use.
        for (const QString& line : LogCapture::lines())
            EXPECT_FALSE(line.contains(toQString(dir.path()))) << line.toStdString();
    }

    // Stands first because members are initialised in order of declaration: the application object
    // must exist before the Qt-based members below. The comma expression runs the call and then
    // yields true.
    bool appReady = (pravik::test::app(), true);
    // Declared before the members that keep paths or files in it. Destruction runs in reverse, so
    // they are gone before the folder object is.
    tesmo::test::TempDir dir;
    fs::path home = dir / "home";
    fs::path downloads = home / "Downloads" / "Pravik";
    fs::path sample;
    QSettings settings{toQString(dir / "settings.ini"), QSettings::IniFormat};
    pravik::test::ScriptedDesktopServices services{settings};
    pravik::FolderAccess access;
    // Takes the test's own home folder, which makes the default folder and the shortening of paths
    // to ~ independent of the account that runs the tests.
    BrowserImport importer{services, access, home};
    pravik::QueueModel model{services, dir / "Models"};
    // Declared last, so capturing starts once the other members are built. The handler is still
    // installed while the destructor body waits for the thread pool.
    LogCapture log;
};

// An empty expected list stands both for a URL that is no import link and for an import link
// without a usable path.
struct PathsCase {
    const char* name;
    const char* url;
    std::vector<QString> expected;
};

// Checks the parsing alone, so the named files need not exist. Scheme and host match in any letter
// case, but the item name must be exactly "path": of /x.wav under "name", /a.wav under "path",
// /b.wav under "Path" and /c.wav under "PATH", just /a.wav remains. Values that do not start at
// the root are dropped without affecting their neighbours.
TEST(BrowserImportPaths, ReadsAbsolutePathItemsOfImportLinks) {
    const PathsCase cases[] = {
        {"plain", "pravik://import?path=/a/b.wav", {"/a/b.wav"}},
        {"scheme and host in capitals", "PRAVIK://IMPORT?path=/a.wav", {"/a.wav"}},
        {"mixed case", "Pravik://Import?path=/a.wav", {"/a.wav"}},
        {"several in order", "pravik://import?path=/z.wav&path=/a.wav&path=/m.mp4", {"/z.wav", "/a.wav", "/m.mp4"}},
        {"percent escapes", "pravik://import?path=/My%20Music/%C3%A9t%C3%A9.wav", {"/My Music/été.wav"}},
        {"escaped separators", "pravik://import?path=%2Ftmp%2Fx.wav", {"/tmp/x.wav"}},
        {"escaped ampersand", "pravik://import?path=/a%26b.wav", {"/a&b.wav"}},
        {"root path", "pravik://import/?path=/a.wav", {"/a.wav"}},
        {"other items skipped", "pravik://import?name=/x.wav&path=/a.wav&Path=/b.wav&PATH=/c.wav", {"/a.wav"}},
        {"relative and empty values dropped", "pravik://import?path=a.wav&path=&path&path=./b.wav&path=/c.wav",
         {"/c.wav"}},
        {"other host", "pravik://export?path=/a.wav", {}},
        {"other scheme", "http://import?path=/a.wav", {}},
        {"no host", "pravik:import?path=/a.wav", {}},
        {"empty host", "pravik:///import?path=/a.wav", {}},
        {"no scheme", "//import?path=/a.wav", {}},
        {"no query", "pravik://import", {}},
        {"empty query", "pravik://import?", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList result = BrowserImport::paths(QUrl(QString::fromUtf8(c.url)));
        EXPECT_EQ(std::vector<QString>(result.begin(), result.end()), c.expected);
    }
}

// The three links fail through another host, a missing query and a wrongly capitalised item name.
// Each gets its own log line, and the batch still ends with one summary, here 0 of 0. Nothing is
// asked or queued, so the app is not activated.
TEST(BrowserImportTest, LinksWithoutPathsAreLoggedAndSkipped) {
    Fixture f;
    f.importer.handle({QUrl("pravik://export?path=" + toQString(f.downloads / "a.wav")), QUrl("pravik://import"),
                       QUrl("pravik://import?Path=" + toQString(f.downloads / "a.wav"))},
                      f.model);
    const std::vector<QString> expected{"ignored a link without import paths", "ignored a link without import paths",
                                        "ignored a link without import paths", accepted(0, 0)};
    EXPECT_EQ(LogCapture::lines(), expected);
    EXPECT_TRUE(f.model.items().empty());
    EXPECT_EQ(f.services.activations, 0);
    f.expectNoPathsLogged();
}

TEST(BrowserImportTest, RelativeValuesAndOtherItemNamesAreNotCounted) {
    Fixture f;
    // link() writes nothing but "path" items, so this URL is put together by hand and needs its
    // own escaping.
    const QString a = QString::fromLatin1(QUrl::toPercentEncoding(toQString(f.downloads / "a.wav"), "/"));
    f.importer.handle({QUrl("pravik://import?path=a.wav&Path=" + a + "&path=" + a)}, f.model);
    // The link carries three items: a relative path, a "Path" item and an absolute path. Dropped
    // items do not enter the total, so the summary says 1 of 1 and not 1 of 3.
    EXPECT_EQ(LogCapture::lines(), std::vector<QString>{accepted(1, 1)});
    EXPECT_EQ(f.queued(), std::vector<fs::path>{f.downloads / "a.wav"});
}

// The links hold four values: the first file twice, the second once, and the first again spelled
// with "." and "..". The last spelling resolves to the same file, so two files are queued and the
// summary reads 2 of 4. Repeats cause no rejection line, and the whole batch activates the app
// once.
TEST(BrowserImportTest, SameFileIsQueuedOnceButCountedEachTime) {
    Fixture f;
    const fs::path a = f.downloads / "a.wav";
    const fs::path b = f.downloads / "b.wav";
    f.importer.handle({link({a, b, a}), link({f.home / "Downloads" / "." / "Pravik" / ".." / "Pravik" / "a.wav"})},
                      f.model);
    EXPECT_EQ(LogCapture::lines(), std::vector<QString>{accepted(2, 4)});
    ASSERT_EQ(f.model.items().size(), 2u);
    EXPECT_EQ(f.queued(), (std::vector<fs::path>{a, b}));
    EXPECT_EQ(f.services.activations, 1);
    EXPECT_TRUE(f.services.alertRequests.empty());
    f.expectNoPathsLogged();
}

struct RuleCase {
    const char* name;
    std::function<fs::path(Fixture&)> prepare;  // makes the files, returns the path the link names
    const char* reason;                          // null: accepted
    // Set when the queue must hold a different path from the one in the link, as with symbolic
    // links. If empty, the named path itself is expected. Cases with a reason do not use it.
    std::function<fs::path(Fixture&)> queued = nullptr;
};

// Outside the sandbox the default folder needs no dialog, so the rules show
// on their own.
TEST(BrowserImportTest, RulesRejectWithTheirReason) {
    // Folder rules apply to the resolved file, not to the spelling in the link. An alias in Music
    // that leads into the download folder is accepted and queued as its target, while a link in
    // the download folder that leads to Music is rejected. The file must lie directly in a folder
    // with exactly the product name, so a subfolder, the parent and "Pravik2" all fail.
    const RuleCase cases[] = {
        {"media file in the download folder", [](Fixture& f) { return f.downloads / "a.wav"; }, nullptr},
        {"extension in capitals",
         [](Fixture& f) {
             f.tone(f.downloads / "LOUD.WAV");
             return f.downloads / "LOUD.WAV";
         },
         nullptr},
        {"parent components", [](Fixture& f) { return f.downloads / ".." / "Pravik" / "." / "a.wav"; }, nullptr,
         [](Fixture& f) { return f.downloads / "a.wav"; }},
        {"link from elsewhere into the folder",
         [](Fixture& f) {
             fs::create_symlink(f.downloads / "a.wav", f.home / "Music" / "alias.wav");
             return f.home / "Music" / "alias.wav";
         },
         nullptr, [](Fixture& f) { return f.downloads / "a.wav"; }},
        {"link in the folder pointing elsewhere",
         [](Fixture& f) {
             f.tone(f.home / "Music" / "song.wav");
             fs::create_symlink(f.home / "Music" / "song.wav", f.downloads / "song.wav");
             return f.downloads / "song.wav";
         },
         "not in a Pravik folder"},
        {"subfolder",
         [](Fixture& f) {
             f.tone(f.downloads / "sub" / "a.wav");
             return f.downloads / "sub" / "a.wav";
         },
         "not in a Pravik folder"},
        {"downloads itself",
         [](Fixture& f) {
             f.tone(f.home / "Downloads" / "a.wav");
             return f.home / "Downloads" / "a.wav";
         },
         "not in a Pravik folder"},
        {"folder named like the product with more",
         [](Fixture& f) {
             f.tone(f.home / "Downloads" / "Pravik2" / "a.wav");
             return f.home / "Downloads" / "Pravik2" / "a.wav";
         },
         "not in a Pravik folder"},
        {"text file",
         [](Fixture& f) {
             std::ofstream(f.downloads / "notes.txt") << "text";
             return f.downloads / "notes.txt";
         },
         "not audio or video"},
        {"no extension",
         [](Fixture& f) {
             std::ofstream(f.downloads / "noext") << "text";
             return f.downloads / "noext";
         },
         "not audio or video"},
        {"folder with a media extension",
         [](Fixture& f) {
             // The name alone looks like a sound file, so this case shows that the entry must also
             // be a regular file and not a folder.
             fs::create_directories(f.downloads / "x.wav");
             return f.downloads / "x.wav";
         },
         "not a file"},
        {"missing file", [](Fixture& f) { return f.downloads / "missing.wav"; }, "not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case gives an empty log, queue and settings file, so the exact counts
        // below hold whatever the order of the cases.
        Fixture f;
        const fs::path named = c.prepare(f);
        f.importer.handle({link({named})}, f.model);
        if (c.reason) {
            // The rejection is logged before the summary. A rejected path still counts in the
            // total, which gives 0 of 1.
            EXPECT_EQ(LogCapture::lines(), (std::vector<QString>{rejected(c.reason), accepted(0, 1)}));
            EXPECT_TRUE(f.model.items().empty());
            EXPECT_EQ(f.services.activations, 0);
        } else {
            EXPECT_EQ(LogCapture::lines(), std::vector<QString>{accepted(1, 1)});
            EXPECT_EQ(f.queued(), std::vector<fs::path>{c.queued ? c.queued(f) : named});
            EXPECT_EQ(f.services.activations, 1);
        }
        // Holds for accepted and rejected cases alike: none of these paths may lead to a dialog or
        // to a stored folder.
        EXPECT_TRUE(f.services.alertRequests.empty());
        EXPECT_TRUE(f.services.panelRequests.empty());
        EXPECT_FALSE(f.services.contains(QString::fromLatin1(BrowserImport::foldersKey)));
        f.expectNoPathsLogged();
    }
}

// None of these folders is the default one, so the name rule lets them through to the alert and
// the scripted answer then allows them. A folder with a wrong name would be rejected without the
// alert being shown.
TEST(BrowserImportTest, FolderNameMatchesInAnyLetterCase) {
    for (const char* name : {"pravik", "PRAVIK", "pRaViK"}) {
        SCOPED_TRACE(name);
        Fixture f;
        const fs::path file = f.home / "Elsewhere" / name / "a.wav";
        f.tone(file);
        // The second button is Allow, the first is Cancel.
        f.services.alertAnswers.push_back(AlertResponse::secondButton);
        f.importer.handle({link({file})}, f.model);
        EXPECT_EQ(LogCapture::lines(), std::vector<QString>{accepted(1, 1)});
        EXPECT_EQ(f.queued(), std::vector<fs::path>{file});
        EXPECT_EQ(f.services.alertRequests.size(), 1u);
    }
}

// The default folder works without being recorded anywhere: neither the allowed list, the settings
// key nor the bookmarks gain an entry. Two links in one call share a summary and a single
// activation.
TEST(BrowserImportTest, DefaultFolderOutsideTheSandboxNeedsNoDialogAndIsNotStored) {
    Fixture f;
    EXPECT_EQ(f.importer.defaultFolder(), f.downloads);
    f.importer.handle({link({f.downloads / "a.wav"}), link({f.downloads / "b.wav"})}, f.model);
    EXPECT_EQ(LogCapture::lines(), std::vector<QString>{accepted(2, 2)});
    EXPECT_TRUE(f.services.alertRequests.empty());
    EXPECT_TRUE(f.services.panelRequests.empty());
    EXPECT_TRUE(f.importer.allowedFolders().empty());
    EXPECT_FALSE(f.services.contains(QString::fromLatin1(BrowserImport::foldersKey)));
    EXPECT_TRUE(f.access.storedBookmarks().empty());
    EXPECT_EQ(f.services.activations, 1);
}

TEST(BrowserImportTest, OtherFolderIsAskedAboutOnceThenStored) {
    Fixture f;
    const fs::path folder = f.home / "Browser Downloads" / "Pravik";
    f.tone(folder / "a.wav");
    f.tone(folder / "b.wav");
    f.services.alertAnswers.push_back(AlertResponse::secondButton);

    f.importer.handle({link({folder / "a.wav"})}, f.model);
    // A fatal check, because front() on an empty list below would be undefined behaviour.
    ASSERT_EQ(f.services.alertRequests.size(), 1u);
    const auto& alert = f.services.alertRequests.front();
    EXPECT_EQ(alert.message, QStringLiteral("Open files saved in “~/Browser Downloads/Pravik”?"));
    EXPECT_EQ(alert.informativeText, QStringLiteral("Your browser saved media for Pravik in this folder. Allow this "
                                                    "only if it’s your browser’s download folder."));
    EXPECT_EQ(alert.firstButton, QStringLiteral("Cancel"));
    EXPECT_EQ(alert.secondButton, QStringLiteral("Allow"));
    EXPECT_EQ(alert.cancelButton, AlertResponse::firstButton);
    EXPECT_TRUE(f.services.panelRequests.empty());
    // The folder is stored, not the file, which is why the second file from it passes without a
    // question.
    EXPECT_EQ(f.stored(), QStringList{toQString(folder)});
    EXPECT_EQ(f.importer.allowedFolders(), std::vector<fs::path>{folder});
    EXPECT_EQ(f.services.activations, 2);  // once for the question, once for the queued file

    f.importer.handle({link({folder / "b.wav"})}, f.model);
    EXPECT_EQ(f.services.alertRequests.size(), 1u);
    EXPECT_EQ(f.stored(), QStringList{toQString(folder)});
    EXPECT_EQ(f.queued(), (std::vector<fs::path>{folder / "a.wav", folder / "b.wav"}));
    EXPECT_EQ(LogCapture::lines(), (std::vector<QString>{accepted(1, 1), accepted(1, 1)}));
    // The second call asks nothing and adds one activation for its queued file: 2 + 1 = 3.
    EXPECT_EQ(f.services.activations, 3);
    f.expectNoPathsLogged();
}

// The folder lies beside the home folder, not below it, so the question cannot shorten it to ~. No
// answer is scripted, since just the wording matters here.
TEST(BrowserImportTest, FolderOutsideHomeIsShownInFull) {
    Fixture f;
    const fs::path folder = f.dir / "shared" / "Pravik";
    f.tone(folder / "a.wav");
    f.importer.handle({link({folder / "a.wav"})}, f.model);
    ASSERT_EQ(f.services.alertRequests.size(), 1u);
    EXPECT_EQ(f.services.alertRequests.front().message, "Open files saved in “" + toQString(folder) + "”?");
}

TEST(BrowserImportTest, CancelDeclinesTheFolderForTheRun) {
    Fixture f;
    const fs::path folder = f.home / "Other" / "Pravik";
    f.tone(folder / "a.wav");
    f.tone(folder / "b.wav");

    // One link with two files from the same folder leads to one question and two rejections. No
    // answer is scripted, and the alert then counts as declined.
    f.importer.handle({link({folder / "a.wav", folder / "b.wav"})}, f.model);
    // The folder is spelled in capitals this time, and the earlier refusal must still cover it
    // without a second question.
    f.importer.handle({link({f.home / "Other" / "PRAVIK" / "b.wav"})}, f.model);
    EXPECT_EQ(f.services.alertRequests.size(), 1u);
    EXPECT_EQ(LogCapture::lines(),
              (std::vector<QString>{rejected("folder not allowed"), rejected("folder not allowed"), accepted(0, 2),
                                    rejected("folder not allowed"), accepted(0, 1)}));
    EXPECT_TRUE(f.model.items().empty());
    EXPECT_FALSE(f.services.contains(QString::fromLatin1(BrowserImport::foldersKey)));
    EXPECT_EQ(f.services.activations, 1);  // only for the question

    // The refusal is not stored: a new run asks again.
    BrowserImport restarted(f.services, f.access, f.home);
    f.services.alertAnswers.push_back(AlertResponse::secondButton);
    // The new importer shares the settings but has no memory of the refusal, so the alert appears
    // again and the answer scripted just above allows the folder.
    restarted.handle({link({folder / "a.wav"})}, f.model);
    EXPECT_EQ(f.services.alertRequests.size(), 2u);
    EXPECT_EQ(f.queued(), std::vector<fs::path>{folder / "a.wav"});
    f.expectNoPathsLogged();
}

// In the sandbox the default folder still needs no alert, but opening its files takes a grant from
// the folder panel. Once granted it is stored and bookmarked, unlike outside the sandbox, where it
// leaves no trace in the settings.
TEST(BrowserImportTest, SandboxedDefaultFolderSkipsTheAlertButNeedsTheGrant) {
    Fixture f(true);
    f.services.panelAnswers.push_back(std::vector<fs::path>{f.downloads});
    f.importer.handle({link({f.downloads / "a.wav"})}, f.model);

    EXPECT_TRUE(f.services.alertRequests.empty());
    ASSERT_EQ(f.services.panelRequests.size(), 1u);
    const auto& panel = f.services.panelRequests.front();
    EXPECT_FALSE(panel.canChooseFiles);
    EXPECT_TRUE(panel.canChooseDirectories);
    EXPECT_FALSE(panel.canCreateDirectories);
    // The panel starts in the wanted folder, so the user can confirm it without searching.
    EXPECT_EQ(panel.directory, std::optional<fs::path>(f.downloads));
    EXPECT_EQ(panel.prompt, QStringLiteral("Allow"));
    EXPECT_EQ(panel.message, QStringLiteral("Pravik needs your permission to open files your browser saves in “Pravik”."));
    EXPECT_EQ(f.queued(), std::vector<fs::path>{f.downloads / "a.wav"});
    EXPECT_EQ(f.stored(), QStringList{toQString(f.downloads)});
    EXPECT_EQ(f.access.accessing(), std::vector<fs::path>{f.downloads});
    EXPECT_EQ(f.access.storedBookmarks().size(), 1u);

    // The grant now holds; no further panel.
    f.importer.handle({link({f.downloads / "b.wav"})}, f.model);
    EXPECT_EQ(f.services.panelRequests.size(), 1u);
    EXPECT_EQ(f.queued().size(), 2u);
    EXPECT_EQ(LogCapture::lines(), (std::vector<QString>{accepted(1, 1), accepted(1, 1)}));
}

// The two dialogs answer different questions: the alert asks whether the folder is acceptable, the
// panel obtains the access. Both texts show the folder name as spelled on disk, here in lower
// case.
TEST(BrowserImportTest, SandboxedOtherFolderNeedsAlertAndPanel) {
    Fixture f(true);
    const fs::path folder = f.home / "Other" / "pravik";
    f.tone(folder / "a.wav");
    f.services.alertAnswers.push_back(AlertResponse::secondButton);
    f.services.panelAnswers.push_back(std::vector<fs::path>{folder});
    f.importer.handle({link({folder / "a.wav"})}, f.model);
    ASSERT_EQ(f.services.alertRequests.size(), 1u);
    EXPECT_EQ(f.services.alertRequests.front().message, QStringLiteral("Open files saved in “~/Other/pravik”?"));
    ASSERT_EQ(f.services.panelRequests.size(), 1u);
    EXPECT_EQ(f.services.panelRequests.front().message,
              QStringLiteral("Pravik needs your permission to open files your browser saves in “pravik”."));
    EXPECT_EQ(f.queued(), std::vector<fs::path>{folder / "a.wav"});
}

struct PanelCase {
    const char* name;
    // A function and not a value, because the paths depend on the fixture's temporary folder. No
    // value means the panel was cancelled, an empty list that it was confirmed without a choice.
    std::function<pravik::test::ScriptedDesktopServices::PanelAnswer(Fixture&)> answer;
    bool allowed;
};

// Choosing the parent is refused although it contains the folder. A symbolic link to the folder or
// another letter case counts as the folder itself.
TEST(BrowserImportTest, PanelMustGrantTheFolderItself) {
    const PanelCase cases[] = {
        {"cancelled", [](Fixture&) { return std::nullopt; }, false},
        {"nothing chosen", [](Fixture&) { return std::vector<fs::path>{}; }, false},
        {"another folder", [](Fixture& f) { return std::vector<fs::path>{f.home / "Music"}; }, false},
        {"the parent folder", [](Fixture& f) { return std::vector<fs::path>{f.home / "Downloads"}; }, false},
        {"the folder", [](Fixture& f) { return std::vector<fs::path>{f.downloads}; }, true},
        {"the folder through a link",
         [](Fixture& f) {
             fs::create_directory_symlink(f.downloads, f.home / "Shortcut");
             return std::vector<fs::path>{f.home / "Shortcut"};
         },
         true},
        {"the folder with other letter case",
         [](Fixture& f) { return std::vector<fs::path>{f.home / "Downloads" / "PRAVIK"}; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(true);
        // One answer is scripted for two imports, so the second has to rely on what was remembered
        // from the first, be it a grant or a refusal.
        f.services.panelAnswers.push_back(c.answer(f));
        f.importer.handle({link({f.downloads / "a.wav"})}, f.model);
        f.importer.handle({link({f.downloads / "b.wav"})}, f.model);
        if (c.allowed) {
            EXPECT_EQ(f.queued().size(), 2u);
            // The stored text is the folder's own path, even when the panel returned a link to it
            // or a different spelling.
            EXPECT_EQ(f.stored(), QStringList{toQString(f.downloads)});
            EXPECT_EQ(LogCapture::lines(), (std::vector<QString>{accepted(1, 1), accepted(1, 1)}));
        } else {
            EXPECT_TRUE(f.model.items().empty());
            EXPECT_FALSE(f.services.contains(QString::fromLatin1(BrowserImport::foldersKey)));
            // A wrong choice in the panel is not kept as a grant either.
            EXPECT_TRUE(f.access.accessing().empty());
            EXPECT_EQ(LogCapture::lines(),
                      (std::vector<QString>{rejected("folder not allowed"), accepted(0, 1),
                                            rejected("folder not allowed"), accepted(0, 1)}));
        }
        // Declined folders are not asked about again.
        EXPECT_EQ(f.services.panelRequests.size(), 1u);
    }
}

// A folder stored earlier whose grant no longer holds (here: it is not
// there when the link arrives) is asked for again but stored only once.
TEST(BrowserImportTest, AllowingAStoredFolderDoesNotExtendTheList) {
    Fixture f(true);
    const fs::path folder = f.home / "Later" / "Pravik";
    // The stored entry differs from the link's folder in letter case. It must be recognised as the
    // same folder, so the list keeps its two entries and the old spelling.
    f.services.setValue(QString::fromLatin1(BrowserImport::foldersKey),
                        QStringList{toQString(f.home / "Music"), toQString(f.home / "Later" / "PRAVIK")});
    f.services.alertAnswers.push_back(AlertResponse::secondButton);
    // The callback runs inside handle(), so folder and file appear while the panel is open. The
    // import still succeeds, which means the file's existence is checked after the folder has been
    // allowed.
    f.services.panel = [&](const pravik::OpenPanelRequest&) {
        f.tone(folder / "a.wav");
        return std::vector<fs::path>{folder};
    };
    f.importer.handle({link({folder / "a.wav"})}, f.model);
    EXPECT_EQ(f.services.panelRequests.size(), 1u);
    EXPECT_EQ(f.services.alertRequests.size(), 1u);
    EXPECT_EQ(f.stored(), (QStringList{toQString(f.home / "Music"), toQString(f.home / "Later" / "PRAVIK")}));
    EXPECT_EQ(f.queued(), std::vector<fs::path>{folder / "a.wav"});
}

// The panel callback swaps the sound file for a link to a file in Music and then grants the
// folder. Permission alone must not be enough: the path is resolved again after the dialog, and
// the new target lies outside the granted folder.
TEST(BrowserImportTest, FileReplacedWhileAskingIsRejected) {
    Fixture f(true);
    f.tone(f.home / "Music" / "elsewhere.wav");
    f.services.panel = [&](const pravik::OpenPanelRequest&) {
        fs::remove(f.downloads / "a.wav");
        fs::create_symlink(f.home / "Music" / "elsewhere.wav", f.downloads / "a.wav");
        return std::vector<fs::path>{f.downloads};
    };
    f.importer.handle({link({f.downloads / "a.wav"})}, f.model);
    EXPECT_EQ(LogCapture::lines(), (std::vector<QString>{rejected("moved outside the folder"), accepted(0, 1)}));
    EXPECT_TRUE(f.model.items().empty());
    EXPECT_EQ(f.services.activations, 1);  // only for the panel
    f.expectNoPathsLogged();
}

// The result depends on the account running the test, so just its form is checked.
TEST(BrowserImportTest, AccountHomeIsAnAbsoluteFolder) {
    const fs::path home = BrowserImport::accountHome();
    EXPECT_TRUE(home.is_absolute());
    EXPECT_FALSE(home.empty());
}

}  // namespace
