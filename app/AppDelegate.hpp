#pragma once

#include "BrowserImport.hpp"
#include "DesktopServices.hpp"
#include "FolderAccess.hpp"
#include "QueueModel.hpp"

#include <QList>
#include <QObject>
#include <QUrl>

#include <filesystem>
#include <memory>

namespace pravik {

// Owns the single queue and answers what the desktop asks of the
// application: files and links to open, whether it may quit. Main thread
// only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `home` is the user's home folder, where the browser's downloads are.
    AppDelegate(DesktopServices& services, std::filesystem::path modelsDirectory,
                std::filesystem::path home = BrowserImport::accountHome(), QObject* parent = nullptr);
    ~AppDelegate() override;

    // Made on first use and kept until the process ends.
    QueueModel& model();
    FolderAccess& folderAccess() { return folderAccess_; }
    DesktopServices& services() { return services_; }

    // Files go to the queue at once, in one call; "pravik" links are handed
    // to the browser import on a later turn of the event loop; anything else
    // is ignored.
    void open(const QList<QUrl>& urls);
    // Asks before quitting while files are processed; true when the
    // application may quit now. Quitting stops the run without waiting.
    bool shouldTerminate();
    // The question asked before quitting while files are processed.
    static AlertRequest quitAlert();
    static constexpr bool shouldTerminateAfterLastWindowClosed = true;

private:
    DesktopServices& services_;
    std::filesystem::path modelsDirectory_;
    FolderAccess folderAccess_;
    std::unique_ptr<QueueModel> model_;
    BrowserImport browserImport_;
};

}  // namespace pravik
