/*
 * Sorts opened URLs into local files, which enter the queue at once, and links, which the browser
 * import later turns into files for the same queue. The queue model is built lazily and is reached
 * here through model(). Quitting asks that model whether it is running and stops it only after the
 * user has agreed.
 */
#include "AppDelegate.hpp"

#include "PathText.hpp"

#include <QTimer>

namespace pravik {

// Members go in reverse order of declaration, so the import and the model are destroyed before the
// folder access that both were given.
AppDelegate::AppDelegate(DesktopServices& services, std::filesystem::path modelsDirectory, std::filesystem::path home,
                         QObject* parent)
    : QObject(parent),
      services_(services),
      modelsDirectory_(std::move(modelsDirectory)),
      folderAccess_(services),
      browserImport_(services, folderAccess_, std::move(home)) {}

AppDelegate::~AppDelegate() = default;

QueueModel& AppDelegate::model() {
    if (!model_)
        model_ = std::make_unique<QueueModel>(services_, modelsDirectory_, &folderAccess_);
    return *model_;
}

void AppDelegate::open(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> files;
    QList<QUrl> links;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            files.push_back(toPath(url));
        else if (url.scheme().compare(QLatin1String("pravik"), Qt::CaseInsensitive) == 0)
            links.push_back(url);
    }
    if (!files.empty())
        model().add(files);
    // The browser import may show alerts and panels; it runs after whoever
    // handed the links over has returned.
    if (!links.isEmpty())
        QTimer::singleShot(0, this, [this, links] { browserImport_.handle(links, model()); });
}

AlertRequest AppDelegate::quitAlert() {
    return {
        tr("Files are still being processed. Quit anyway?"),
        tr("The file in progress won’t be saved. Finished files are not affected."),
        tr("Quit"),
        tr("Cancel"),
        AlertResponse::secondButton,
    };
}

bool AppDelegate::shouldTerminate() {
    if (!model().isRunning())
        return true;
    // Any answer but the first button, "Quit", leaves the run going and the application open.
    if (services_.runAlert(quitAlert()) != AlertResponse::firstButton)
        return false;
    model().stop();
    return true;
}

}  // namespace pravik
