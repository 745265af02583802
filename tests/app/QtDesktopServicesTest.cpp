#include "QtDesktopServices.hpp"

#include "AppDelegate.hpp"
#include "BrowserImport.hpp"

#include "QtTestApp.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleObject>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using pravik::AlertRequest;
using pravik::AlertResponse;
using pravik::ContentType;
using pravik::OpenPanelRequest;
using pravik::QtDesktopServices;
using pravik::test::app;
using tesmo::test::TempDir;
namespace fs = std::filesystem;

// Goes through UTF-16, which QString uses itself, so the result does not depend on the local 8-bit
// encoding.
QString qs(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

// Scripts the modal dialog of type Dialog from within the exec() that shows
// it, once `ready` says its contents are in place. A dialog that never gets
// ready, or that the script leaves open, is closed with a failure so the
// test ends either way.
template <typename Dialog>
class ModalScript {
public:
    // Call this before the blocking call that shows the dialog: the timer fires once that call
    // runs its event loop. The timer's lambda holds the shared state, so it lives until the last
    // attempt is over. Scripts may capture the test's locals by reference, because the test is
    // still waiting in the blocking call.
    static void start(std::function<bool(Dialog&)> ready, std::function<void(Dialog&)> script) {
        auto state = std::make_shared<ModalScript>();
        state->ready_ = std::move(ready);
        state->script_ = std::move(script);
        QTimer::singleShot(0, [state] { state->attempt(state); });
    }

private:
    // Tries again every millisecond until the dialog is the active modal one, visible and ready.
    // The pointer to itself is passed along so that the next timer keeps the state alive.
    void attempt(const std::shared_ptr<ModalScript>& self) {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || !ready_(*dialog)) {
            if (!deadline_.hasExpired()) {
                QTimer::singleShot(1, [self] { self->attempt(self); });
                return;
            }
            ADD_FAILURE() << "the dialog did not get ready";
            // Whatever dialog is open may be of another type than expected, so it is looked up
            // again as a plain QDialog. Left open, it would keep the blocking call from returning.
            if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                open->reject();
            return;
        }
        script_(*dialog);
        // A script that works has closed the dialog by now. An ASSERT that fails inside a script
        // merely returns from it, and this is where its dialog gets closed.
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the script left the dialog open";
            dialog->reject();
        }
    }

    std::function<bool(Dialog&)> ready_;
    std::function<void(Dialog&)> script_;
    // The ten seconds count from the creation of the state in start(), not from the moment the
    // dialog appears.
    QDeadlineTimer deadline_{10000};  // a safety net, never a measurement
};

// Finds the list by the object name it has in Qt's own file dialog; a native panel of the desktop
// would have no such child.
QAbstractItemView* fileList(QFileDialog& dialog) { return dialog.findChild<QListView*>(QStringLiteral("listView")); }

QFileSystemModel* fileModel(QFileDialog& dialog) {
    return qobject_cast<QFileSystemModel*>(fileList(dialog)->model());
}

// Looks the button up by its standard role, since the text of the Open button is replaced by the
// request's prompt.
QPushButton* panelButton(QFileDialog& dialog, QDialogButtonBox::StandardButton which) {
    return dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(which);
}

// The names the panel lists in its current folder.
QStringList listedNames(QFileDialog& dialog) {
    QAbstractItemView* view = fileList(dialog);
    QStringList names;
    // The model spans the whole file system, so rows are counted and read below the view's root
    // index, which is the current folder.
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
        names << view->model()->index(row, 0, view->rootIndex()).data().toString();
    return names;
}

// Whether the panel shows `folder` with the named entries listed; the model
// reads folders on a thread of its own.
std::function<bool(QFileDialog&)> showing(const fs::path& folder, const QStringList& names = {}) {
    // Captures by value because the check runs later, and repeatedly, from the event loop. Without
    // names it is enough that the panel shows the folder, which suits an empty one.
    return [folder, names](QFileDialog& dialog) {
        QAbstractItemView* view = fileList(dialog);
        QFileSystemModel* model = fileModel(dialog);
        if (!view || !model || model->filePath(view->rootIndex()) != qs(folder))
            return false;
        const QStringList listed = listedNames(dialog);
        return std::all_of(names.begin(), names.end(), [&](const QString& name) { return listed.contains(name); });
    };
}

// Selects the named entries of the current folder as a person would with
// Ctrl held, in the given order.
void select(QFileDialog& dialog, const QStringList& names) {
    QAbstractItemView* view = fileList(dialog);
    QFileSystemModel* model = fileModel(dialog);
    const QString folder = model->filePath(view->rootIndex());
    // The first name clears what was selected and later names are added to it. For "a.wav",
    // "more", "takes" the selection grows in that order, which the panel's result is expected to
    // keep.
    auto flags = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    for (const QString& name : names) {
        const QModelIndex index = model->index(folder + u'/' + name);
        // On failure this leaves the helper but not the script that called it.
        ASSERT_TRUE(index.isValid()) << name.toStdString();
        view->selectionModel()->setCurrentIndex(index, flags);
        flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    }
}

// Qt's file dialog remembers its history in the user's settings; the tests
// keep theirs in a folder of their own instead of the home folder.
void keepQtSettingsAside() {
    // Static, so that one folder serves all tests of the run and the paths set below stay valid
    // until the program ends.
    static const TempDir folder;
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, qs(folder.path()));
}

class QtDesktopServicesTest : public testing::Test {
protected:
    QtDesktopServicesTest() {
        app();
        keepQtSettingsAside();
        fs::create_directory(dir / "takes");
        fs::create_directory(dir / "more");
        // Two media files and one that is not, with an upper-case extension among them so that
        // filters are also tried on letter case.
        for (const char* name : {"a.wav", "B.MP3", "notes.txt"})
            std::ofstream(dir / name) << "x";
    }

    // Shows the panel and lets the script select the names and press Open. The script is scheduled
    // first because runOpenPanel does not return until the panel closes, and it waits until the
    // names are listed because the folder is read in the background.
    std::optional<std::vector<fs::path>> runPanel(const OpenPanelRequest& request, const QStringList& names) {
        ModalScript<QFileDialog>::start(showing(dir.path(), names), [names](QFileDialog& dialog) {
            select(dialog, names);
            panelButton(dialog, QDialogButtonBox::Open)->click();
        });
        return services.runOpenPanel(request);
    }

    // Declared before the settings and the services: the services refer to the settings, so they
    // have to be destroyed first.
    TempDir dir;
    TempDir settingsDir;
    QSettings settings{qs(settingsDir / "settings.ini"), QSettings::IniFormat};
    QtDesktopServices services{settings};
};

// Builds the request that the case tables vary. Without types the panel has no media filter; the
// start folder is left to the test.
OpenPanelRequest panelRequest(bool files, bool folders, bool multiple, std::vector<ContentType> types = {}) {
    OpenPanelRequest request;
    request.canChooseFiles = files;
    request.canChooseDirectories = folders;
    request.allowsMultipleSelection = multiple;
    request.allowedContentTypes = std::move(types);
    request.prompt = QStringLiteral("Repair");
    request.message = QStringLiteral("Choose recordings to repair");
    return request;
}

struct ChoiceCase {
    const char* name;
    OpenPanelRequest request;
    QStringList selected;
};
// GoogleTest finds this by the argument's type and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class QtDesktopServicesChoice : public QtDesktopServicesTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(QtDesktopServicesChoice, ReturnsTheSelectedEntriesInOrder) {
    const ChoiceCase& c = GetParam();
    OpenPanelRequest request = c.request;
    // The temporary folder does not exist yet when the case table is built, so the copy of the
    // request gets it here.
    request.directory = dir.path();

    const auto chosen = runPanel(request, c.selected);

    ASSERT_TRUE(chosen.has_value());
    std::vector<fs::path> expected;
    for (const QString& name : c.selected)
        expected.push_back(dir / name.toStdString());
    // The comparison includes the order: picking B.MP3 before a.wav must return them that way, not
    // sorted by name.
    EXPECT_EQ(*chosen, expected);
}

// Covers folders and files alone, mixed, single and multiple. FolderAmongFiles is the case where a
// panel that also takes files must still return a folder.
INSTANTIATE_TEST_SUITE_P(
    Panels, QtDesktopServicesChoice,
    testing::Values(ChoiceCase{"FolderOnly", panelRequest(false, true, false), {"takes"}},
                    ChoiceCase{"FoldersOnly", panelRequest(false, true, true), {"takes", "more"}},
                    ChoiceCase{"FolderAmongFiles", panelRequest(true, true, false), {"takes"}},
                    ChoiceCase{"FolderAndFile", panelRequest(true, true, true, {ContentType::audiovisualContent}),
                               {"takes", "a.wav"}},
                    ChoiceCase{"FileAndFolder", panelRequest(true, true, true), {"a.wav", "more", "takes"}},
                    ChoiceCase{"File", panelRequest(true, false, false, {ContentType::audio}), {"B.MP3"}},
                    ChoiceCase{"Files", panelRequest(true, false, true), {"B.MP3", "a.wav"}}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

struct SetupCase {
    const char* name;
    OpenPanelRequest request;
    QFileDialog::FileMode mode;
    QAbstractItemView::SelectionMode selection;
    bool showDirsOnly;
    bool readOnly;
    // Whether a name filter for media is offered besides the single entry that an unfiltered panel
    // has.
    bool filtered;
};
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

// Takes and returns the request by value, so it can wrap panelRequest within the case table.
OpenPanelRequest creatingFolders(OpenPanelRequest request) {
    request.canCreateDirectories = true;
    return request;
}

class QtDesktopServicesSetup : public QtDesktopServicesTest, public testing::WithParamInterface<SetupCase> {};

TEST_P(QtDesktopServicesSetup, ShapesThePanelAndCancels) {
    const SetupCase& c = GetParam();
    OpenPanelRequest request = c.request;
    request.directory = dir / "takes";
    // Cancelling gives nullopt, but so could a panel that was not shown. The flag proves that the
    // checks in the script did run.
    bool scripted = false;
    ModalScript<QFileDialog>::start(showing(dir / "takes"), [&](QFileDialog& dialog) {
        scripted = true;
        EXPECT_EQ(dialog.windowTitle(), request.message);
        EXPECT_EQ(panelButton(dialog, QDialogButtonBox::Open)->text(), request.prompt);
        EXPECT_EQ(dialog.directory().absolutePath(), qs(dir / "takes"));
        EXPECT_EQ(dialog.fileMode(), c.mode);
        EXPECT_EQ(fileList(dialog)->selectionMode(), c.selection);
        EXPECT_EQ(dialog.testOption(QFileDialog::ShowDirsOnly), c.showDirsOnly);
        EXPECT_EQ(dialog.testOption(QFileDialog::ReadOnly), c.readOnly);
        EXPECT_EQ(dialog.findChild<QToolButton*>(QStringLiteral("newFolderButton"))->isEnabled(), !c.readOnly);
        // A media filter makes two entries; without one there is a single entry.
        EXPECT_EQ(dialog.nameFilters().size(), c.filtered ? 2 : 1);
        EXPECT_TRUE(dialog.isModal());
        panelButton(dialog, QDialogButtonBox::Cancel)->click();
    });

    EXPECT_EQ(services.runOpenPanel(request), std::nullopt);
    EXPECT_TRUE(scripted);
}

// NewFolders differs from FolderOnly in the permission to create folders, which turns readOnly
// off. Files asks for the folder type alone, which adds no name patterns, so its panel counts as
// unfiltered.
INSTANTIATE_TEST_SUITE_P(
    Panels, QtDesktopServicesSetup,
    testing::Values(
        SetupCase{"FolderOnly", panelRequest(false, true, false), QFileDialog::Directory,
                  QAbstractItemView::SingleSelection, true, true, false},
        SetupCase{"NewFolders", creatingFolders(panelRequest(false, true, false)), QFileDialog::Directory,
                  QAbstractItemView::SingleSelection, true, false, false},
        SetupCase{"File", panelRequest(true, false, false, {ContentType::movie}), QFileDialog::ExistingFile,
                  QAbstractItemView::SingleSelection, false, true, true},
        SetupCase{"Files", panelRequest(true, false, true, {ContentType::folder}), QFileDialog::ExistingFiles,
                  QAbstractItemView::ExtendedSelection, false, true, false},
        SetupCase{"FilesAndFolders", panelRequest(true, true, true, {ContentType::audiovisualContent}),
                  QFileDialog::ExistingFiles, QAbstractItemView::ExtendedSelection, false, true, true}),
    [](const testing::TestParamInfo<SetupCase>& info) { return info.param.name; });

TEST_F(QtDesktopServicesTest, FilterListsMediaFilesAndFolders) {
    OpenPanelRequest request = panelRequest(true, true, true, {ContentType::audiovisualContent});
    request.directory = dir.path();
    QStringList listed;
    ModalScript<QFileDialog>::start(showing(dir.path(), {"a.wav", "takes"}), [&](QFileDialog& dialog) {
        listed = listedNames(dialog);
        panelButton(dialog, QDialogButtonBox::Cancel)->click();
    });

    EXPECT_EQ(services.runOpenPanel(request), std::nullopt);
    listed.sort();
    // notes.txt is filtered out while both folders stay. The sort is case-sensitive, which puts
    // B.MP3 ahead of a.wav.
    EXPECT_EQ(listed, (QStringList{"B.MP3", "a.wav", "more", "takes"}));
}

TEST_F(QtDesktopServicesTest, OpenWithNothingSelectedKeepsFilesAndFoldersPanelOpen) {
    OpenPanelRequest request = panelRequest(true, true, true);
    request.directory = dir.path();
    ModalScript<QFileDialog>::start(showing(dir.path(), {"takes"}), [](QFileDialog& dialog) {
        QPushButton* open = panelButton(dialog, QDialogButtonBox::Open);
        // With nothing selected this click must leave the panel open. The second click, after a
        // folder is selected, closes it and returns that folder.
        open->click();
        EXPECT_TRUE(dialog.isVisible());
        select(dialog, {"takes"});
        // Entering the folder stays a double click; Open returns it.
        open->click();
    });

    EXPECT_EQ(services.runOpenPanel(request), (std::vector<fs::path>{dir / "takes"}));
}

enum class AlertAction { clickFirst, clickSecond, pressReturn, pressEscape, close };

// The application's own alerts: the quit question (the second button,
// "Cancel", cancels) and the browser import's folder question (the first
// button, "Cancel", cancels while "Allow" grants the folder).
enum class Alert { quit, allowFolder };

// Takes the texts from the application itself, so the test covers the alerts people see. The path
// is just text within the question.
AlertRequest request(Alert alert) {
    return alert == Alert::quit ? pravik::AppDelegate::quitAlert()
                                : pravik::BrowserImport::allowAlert(QStringLiteral("~/Elsewhere/Pravik"));
}

// The response is the button that the alert must report, also when no button was clicked.
struct AlertCase {
    const char* name;
    Alert alert;
    AlertAction action;
    AlertResponse response;
};
void PrintTo(const AlertCase& c, std::ostream* os) { *os << c.name; }

class QtDesktopServicesAlert : public QtDesktopServicesTest, public testing::WithParamInterface<AlertCase> {};

TEST_P(QtDesktopServicesAlert, EscapeAndClosingAlwaysCancel) {
    const AlertCase& c = GetParam();
    const AlertRequest asked = request(c.alert);
    // A message box has no contents that load later, so being visible is ready enough.
    ModalScript<QMessageBox>::start([](QMessageBox&) { return true; }, [&](QMessageBox& box) {
        EXPECT_EQ(box.text(), asked.message);
        EXPECT_EQ(box.informativeText(), asked.informativeText);
        EXPECT_EQ(box.icon(), QMessageBox::Information);
        // The desktop's button order places them; they are found by text.
        ASSERT_EQ(box.buttons().size(), 2);
        QPushButton* first = nullptr;
        QPushButton* second = nullptr;
        for (QAbstractButton* button : box.buttons()) {
            if (button->text() == asked.firstButton)
                first = qobject_cast<QPushButton*>(button);
            else if (button->text() == asked.secondButton)
                second = qobject_cast<QPushButton*>(button);
        }
        ASSERT_TRUE(first && second);
        // Return presses the default button, so the first button is also the answer to that key.
        EXPECT_EQ(box.defaultButton(), first);
        switch (c.action) {
        case AlertAction::clickFirst: QTest::mouseClick(first, Qt::LeftButton); break;
        case AlertAction::clickSecond: QTest::mouseClick(second, Qt::LeftButton); break;
        // Keys go to the box as a whole, not to one button, so the box has to work out which
        // button they mean.
        case AlertAction::pressReturn: QTest::keyClick(&box, Qt::Key_Return); break;
        case AlertAction::pressEscape: QTest::keyClick(&box, Qt::Key_Escape); break;
        case AlertAction::close: box.close(); break;
        }
    });

    EXPECT_EQ(services.runAlert(asked), c.response);
}

constexpr auto first = AlertResponse::firstButton;
constexpr auto second = AlertResponse::secondButton;

// Escape and closing must give the cancelling button wherever it stands: the second for the quit
// question, the first for the folder question. Return gives the first in both, so it quits in one
// case and cancels in the other.
INSTANTIATE_TEST_SUITE_P(
    Alerts, QtDesktopServicesAlert,
    testing::Values(AlertCase{"QuitClickQuit", Alert::quit, AlertAction::clickFirst, first},
                    AlertCase{"QuitClickCancel", Alert::quit, AlertAction::clickSecond, second},
                    AlertCase{"QuitReturnQuits", Alert::quit, AlertAction::pressReturn, first},
                    AlertCase{"QuitEscapeCancels", Alert::quit, AlertAction::pressEscape, second},
                    AlertCase{"QuitClosingCancels", Alert::quit, AlertAction::close, second},
                    AlertCase{"FolderClickCancel", Alert::allowFolder, AlertAction::clickFirst, first},
                    AlertCase{"FolderClickAllow", Alert::allowFolder, AlertAction::clickSecond, second},
                    AlertCase{"FolderReturnCancels", Alert::allowFolder, AlertAction::pressReturn, first},
                    AlertCase{"FolderEscapeCancels", Alert::allowFolder, AlertAction::pressEscape, first},
                    AlertCase{"FolderClosingCancels", Alert::allowFolder, AlertAction::close, first}),
    [](const testing::TestParamInfo<AlertCase>& info) { return info.param.name; });

// Stands in for the accessibility bridge of the main window, which offscreen
// drawing does not provide: keeps the description it is given.
class RecordingAccessible : public QAccessibleObject {
public:
    using QAccessibleObject::QAccessibleObject;
    QAccessibleInterface* parent() const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    // Answers for the description alone; other kinds of text read as empty, and setText ignores
    // them.
    QString text(QAccessible::Text t) const override { return t == QAccessible::Description ? description : QString(); }
    void setText(QAccessible::Text t, const QString& text) override {
        if (t == QAccessible::Description)
            description = text;
    }
    QAccessible::Role role() const override { return QAccessible::Window; }
    QAccessible::State state() const override { return {}; }

    QString description;
};

// Owns a window whose accessibility object is a RecordingAccessible for as long as this object
// lives. The window in question is kept in a static member, so use one instance at a time.
class AccessibleWindow {
public:
    AccessibleWindow() {
        described = &window;
        QAccessible::installFactory(&make);
    }
    // Runs before the window member is destroyed, so the factory is gone by the time its window
    // is.
    ~AccessibleWindow() {
        QAccessible::removeFactory(&make);
        described = nullptr;
    }
    QString description() const {
        // The query wants a non-const object. Qt caches the interface it made for an object, so
        // this reads the one that announce() wrote to.
        auto* iface = QAccessible::queryAccessibleInterface(const_cast<QWindow*>(&window));
        return iface ? iface->text(QAccessible::Description) : QString();
    }
    QWindow window;

private:
    static QAccessibleInterface* make(const QString&, QObject* object) {
        // Null for other objects lets Qt go on to its remaining factories.
        return object && object == described ? new RecordingAccessible(object) : nullptr;
    }
    // The factory is a plain function pointer and carries no context, so the window it answers for
    // has to be static.
    static inline QObject* described = nullptr;
};

TEST_F(QtDesktopServicesTest, AnnounceDescribesTheMainWindow) {
    AccessibleWindow accessible;
    services.setMainWindow(&accessible.window);

    services.announce(QStringLiteral("3 files repaired"));
    EXPECT_EQ(accessible.description(), QStringLiteral("3 files repaired"));
    EXPECT_EQ(services.lastAnnouncement(), QStringLiteral("3 files repaired"));

    // A second announcement replaces the description instead of adding to it.
    services.announce(QStringLiteral("Done"));
    EXPECT_EQ(accessible.description(), QStringLiteral("Done"));
}

// No main window is set here, so announcing and asking for attention must both cope without one.
TEST_F(QtDesktopServicesTest, WithoutWindowAnnouncementsAreOnlyRemembered) {
    EXPECT_TRUE(services.lastAnnouncement().isEmpty());
    services.announce(QStringLiteral("Repairing"));
    services.requestAttention();
    EXPECT_EQ(services.lastAnnouncement(), QStringLiteral("Repairing"));
}

TEST_F(QtDesktopServicesTest, ActiveWhileItsWindowIsActive) {
    QWindow window;
    services.setMainWindow(&window);
    window.show();
    window.requestActivate();
    // Activation arrives as an event, so events are handled for up to 100 rounds until the window
    // has the focus.
    for (int i = 0; i < 100 && QGuiApplication::focusWindow() != &window; ++i)
        QCoreApplication::processEvents();
    // Checked first, so that a platform that does not give the focus is told apart from a wrong
    // answer by isActive().
    ASSERT_EQ(QGuiApplication::focusWindow(), &window);
    EXPECT_TRUE(services.isActive());
    services.requestAttention();  // harmless while active
}

// Stands in for the desktop's handler of file URLs.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by its name, so record has to be a slot known to the meta-object
    // system. That is why the class has Q_OBJECT and the moc output is included at the end.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "record"); }
    // Gives file URLs back to Qt's default handling, so the next test starts without this
    // recorder.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void record(const QUrl& url) { urls << url; }
};

TEST_F(QtDesktopServicesTest, OpenHandsTheFileToTheDesktop) {
    UrlRecorder recorder;
    services.open(dir / "a.wav");
    EXPECT_EQ(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(qs(dir / "a.wav"))});
}

TEST_F(QtDesktopServicesTest, RevealNothingDoesNothing) {
    UrlRecorder recorder;
    services.reveal({});
    EXPECT_TRUE(recorder.urls.isEmpty());
}

// Covers the fallback when no file manager answers on the session bus. The test is skipped if one
// is running or could be started on demand, since the call would then reach it.
TEST_F(QtDesktopServicesTest, RevealWithoutFileManagerOpensTheFolder) {
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()
        && (bus.interface()->isServiceRegistered(service).value()
            || bus.interface()->activatableServiceNames().value().contains(service)))
        GTEST_SKIP() << "a file manager would open a window";
    UrlRecorder recorder;

    // The paths lie in different folders and x.wav does not exist. One URL is expected, the folder
    // of the first path.
    services.reveal({dir / "takes" / "x.wav", dir / "a.wav"});

    EXPECT_EQ(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(qs(dir / "takes"))});
}

}  // namespace

#include "QtDesktopServicesTest.moc"
