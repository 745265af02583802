/*
 * Puts desktop requests into effect through Qt widgets, D-Bus and the main window. Panels and
 * alerts block in their own event loop and turn the user's answer into a plain result. Revealing
 * files first asks the file manager over the session bus and falls back to opening a folder.
 * Activation, attention and accessibility announcements go through the main window, and without
 * one they show nothing.
 */
#include "QtDesktopServices.hpp"

#include "MediaTypes.hpp"
#include "PathText.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <algorithm>

// Enabled from info level up, so the debug messages below stay silent until a logging rule turns
// them on.
Q_LOGGING_CATEGORY(lcDesktop, "app.pravik", QtInfoMsg)

namespace pravik {

namespace {

// Qt's dialog chooses either files or folders. When both may be chosen,
// accepting returns whatever is selected, folders included, instead of
// entering the selected folder; double-clicking a folder still enters it.
class OpenPanel : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void setReturnsSelection(bool returnsSelection) { returnsSelection_ = returnsSelection; }

    void accept() override {
        if (!returnsSelection_) {
            QFileDialog::accept();
            return;
        }
        const QStringList chosen = selectedFiles();
        // True for an empty list as well, which is why emptiness is tested separately below. In
        // either failing case the dialog simply stays open.
        const bool allExist = std::all_of(chosen.begin(), chosen.end(),
                                          [](const QString& path) { return QFileInfo::exists(path); });
        if (chosen.isEmpty() || !allExist)
            return;
        // Calls the grandparent on purpose: QFileDialog::accept() would enter a selected folder
        // instead of returning it.
        QDialog::accept();
    }

private:
    bool returnsSelection_ = false;
};

void configureOpenPanel(OpenPanel& panel, const OpenPanelRequest& request) {
    // Qt's own widgets are required here: the accept() override and the search for the views at
    // the end have no effect on a native dialog.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setWindowModality(Qt::ApplicationModal);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setWindowTitle(request.message.isEmpty() ? request.prompt : request.message);
    if (!request.prompt.isEmpty())
        panel.setLabelText(QFileDialog::Accept, request.prompt);
    if (request.directory)
        panel.setDirectory(toQString(*request.directory));
    // The dialog offers no way to create a folder when its model is read-only.
    panel.setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);

    // A request with neither flag set ends up in the branch for files.
    const bool foldersOnly = request.canChooseDirectories && !request.canChooseFiles;
    const bool filesAndFolders = request.canChooseDirectories && request.canChooseFiles;
    if (foldersOnly) {
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly);
    } else {
        // Choosing files and folders together uses ExistingFiles even when one entry is wanted;
        // the selection mode set at the end then holds the views to a single entry.
        panel.setFileMode(request.allowsMultipleSelection || filesAndFolders ? QFileDialog::ExistingFiles
                                                                             : QFileDialog::ExistingFile);
        // Without patterns no filter is installed, and the dialog lists every file.
        const QStringList patterns = MediaTypes::namePatterns(request.allowedContentTypes);
        if (!patterns.isEmpty()) {
            // The patterns run to hundreds; the list shows only the name.
            panel.setOption(QFileDialog::HideNameFilterDetails);
            panel.setNameFilters(
                {QCoreApplication::translate("pravik::QtDesktopServices", "Media files (%1)").arg(patterns.join(u' ')),
                 QCoreApplication::translate("pravik::QtDesktopServices", "All files (*)")});
        }
    }

    // Qt's own accept() is enough for files alone or for one folder. Files mixed with folders, or
    // several folders at once, need the selection returned as it stands.
    panel.setReturnsSelection(request.canChooseDirectories
                              && (request.canChooseFiles || request.allowsMultipleSelection));
    // Setting the file mode resets the views to single selection except for
    // ExistingFiles, so this comes last.
    const auto selection = request.allowsMultipleSelection ? QAbstractItemView::ExtendedSelection
                                                           : QAbstractItemView::SingleSelection;
    // These are the object names Qt gives the dialog's list and detail views. Other item views in
    // it, such as the sidebar, keep their own selection mode.
    for (auto* view : panel.findChildren<QAbstractItemView*>()) {
        if (view->objectName() == QLatin1String("listView") || view->objectName() == QLatin1String("treeView"))
            view->setSelectionMode(selection);
    }
}

// False means that the files were not shown, because there is no session bus or the call failed,
// and tells reveal() to use its fallback.
bool showInFileManager(const std::vector<std::filesystem::path>& files) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QStringList urls;
    urls.reserve(static_cast<qsizetype>(files.size()));
    // The encoded URL is pure ASCII, so the Latin-1 conversion loses nothing, even for names that
    // are not valid UTF-8.
    for (const auto& file : files)
        urls << QString::fromLatin1(toUrl(file).toEncoded());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a startup id after the list of URLs, so the second argument must be present
    // even though it is empty.
    call << urls << QString();
    // Short, so a hung file manager does not freeze the window for long.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    // A timeout arrives as an error message too, so a file manager that does not answer within
    // 3000 ms counts as a failure.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCDebug(lcDesktop) << "file manager did not show the files:" << reply.errorName() << reply.errorMessage();
        return false;
    }
    return true;
}

}  // namespace

// A cancelled panel and an empty selection both give nullopt, so a returned list holds at least
// one path.
std::optional<std::vector<std::filesystem::path>> QtDesktopServices::runOpenPanel(const OpenPanelRequest& request) {
    OpenPanel panel;
    configureOpenPanel(panel, request);
    if (panel.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = panel.selectedFiles();
    if (chosen.isEmpty())
        return std::nullopt;
    std::vector<std::filesystem::path> result;
    result.reserve(static_cast<std::size_t>(chosen.size()));
    for (const QString& path : chosen)
        result.push_back(toPath(path));
    return result;
}

AlertResponse QtDesktopServices::runAlert(const AlertRequest& request) {
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(request.message);
    box.setInformativeText(request.informativeText);
    // The cancelling button gets the reject role and the other one the accept role, whichever
    // order the request names them in. The first button stays the default even when it is the one
    // that cancels.
    const bool firstCancels = request.cancelButton == AlertResponse::firstButton;
    QPushButton* first =
        box.addButton(request.firstButton, firstCancels ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    QPushButton* second =
        box.addButton(request.secondButton, firstCancels ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    box.setDefaultButton(first);
    // Escape and the window's close button both answer with this one.
    box.setEscapeButton(firstCancels ? first : second);
    box.exec();
    // Dismissing the box counts as a click on the escape button, so it gives the cancelling
    // answer. Anything but the first button reads as the second.
    return box.clickedButton() == first ? AlertResponse::firstButton : AlertResponse::secondButton;
}

void QtDesktopServices::reveal(const std::vector<std::filesystem::path>& files) {
    if (files.empty() || showInFileManager(files))
        return;
    // Without a file manager service, the folder of the first file at least.
    std::error_code error;
    // Made absolute because a bare name has no parent: "a.wav" in /music becomes /music/a.wav,
    // whose parent is /music. If that fails, the path is used as given.
    const auto file = std::filesystem::absolute(files.front(), error);
    QDesktopServices::openUrl(toUrl((error ? files.front() : file).parent_path()));
}

void QtDesktopServices::open(const std::filesystem::path& file) {
    QDesktopServices::openUrl(toUrl(file));
}

bool QtDesktopServices::isActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void QtDesktopServices::activate() {
    // The guarded pointer is null before a window is set and again after that window is destroyed.
    if (!mainWindow_)
        return;
    // Shown first, since a hidden window can be neither raised nor focused.
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->requestActivate();
}

void QtDesktopServices::requestAttention() {
    if (mainWindow_)
        mainWindow_->alert(1000);
}

void QtDesktopServices::announce(const QString& text) {
    qCDebug(lcDesktop) << "announce:" << text;
    // Recorded before the window check, so lastAnnouncement() is right even when there is no
    // window to announce through.
    lastAnnouncement_ = text;
    if (!mainWindow_)
        return;
    // The text goes in before the event is sent, so a screen reader that responds by asking for
    // the description gets the new one.
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(mainWindow_))
        iface->setText(QAccessible::Description, text);
    QAccessibleEvent event(mainWindow_.data(), QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace pravik
