#include "KorvaneApp.hpp"

#include "AppLanguage.hpp"
#include "Appearance.hpp"
#include "PathText.hpp"
#include "Resources.hpp"
#include "SnapshotAutomation.hpp"
#include "UiTypes.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QQmlContext>
#include <QQuickWindow>
#include <QUrl>

namespace pravik {

KorvaneApp::KorvaneApp()
    : settings_(QStringLiteral("Pravik"), QStringLiteral("Pravik")),
      services_(settings_, QCoreApplication::arguments()),
      delegate_(services_, Resources::modelsDirectory()),
      instance_(SingleInstance::defaultName()) {}

KorvaneApp::~KorvaneApp() {
    // Views go first: they read the queue until they are gone.
    engine_.reset();
}

bool KorvaneApp::claimInstance() {
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // Relative paths mean the folder this launch started in.
    for (QString& argument : arguments)
        if (!argument.startsWith(u'-') && !argument.contains(QStringLiteral("://")))
            argument = QDir::current().absoluteFilePath(argument);
    return !instance_.forward(arguments);
}

bool KorvaneApp::launch() {
    AppLanguage::install(services_);
    applyForcedAppearance(services_);
    auto& queue = delegate_.model();
    menus_ = new MenuCommands(queue, services_, this);
    engine_ = std::make_unique<QQmlApplicationEngine>();
    ui::install(*engine_, queue, menus_);
    engine_->rootContext()->setContextProperty(QStringLiteral("application"), this);
    engine_->rootContext()->setContextProperty(QStringLiteral("preferences"), AppLanguage::makePreferences(services_, [this] { return requestQuit(); }, this));
    engine_->load(QUrl(QStringLiteral("qrc:/ui/Main.qml")));
    if (engine_->rootObjects().isEmpty())
        return false;
    if (auto* window = qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst()))
        services_.setMainWindow(window);
    instance_.listen([this](const QStringList& arguments) {
        openArguments(arguments);
        services_.activate();
    });
    openArguments(QCoreApplication::arguments().mid(1));
    SnapshotAutomation::startIfAsked(
        delegate_, {.openSettings = [this] { showSettings(); },
                    .terminate = [this] { requestQuit(); },
                    .capture = [](QWindow& window) { return static_cast<QQuickWindow&>(window).grabWindow(); }});
    return true;
}

// Files and links, leaving out "-Key value" pairs, which are stored-value
// overrides.
void KorvaneApp::openArguments(const QStringList& arguments) {
    QList<QUrl> urls;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(u'-')) {
            ++i;
            continue;
        }
        if (argument.contains(QStringLiteral("://")))
            urls.push_back(QUrl(argument));
        else
            urls.push_back(QUrl::fromLocalFile(QDir::current().absoluteFilePath(argument)));
    }
    if (!urls.isEmpty())
        delegate_.open(urls);
}

bool KorvaneApp::requestQuit() {
    if (!delegate_.shouldTerminate())
        return false;
    QCoreApplication::quit();
    return true;
}

void KorvaneApp::showSettings() { emit settingsRequested(); }

}  // namespace pravik
