/*
 * Puts the application together and feeds it the files and links it is asked to open. A launch
 * first offers its arguments to a running instance; if none takes them, the language, appearance,
 * menu commands and QML engine are set up in that order, and then the main window is loaded.
 * Arguments from this launch and from later ones take the same path: they become URLs and go to
 * the delegate in one call. Quitting, whether asked for by the views, the preferences or the
 * snapshot automation, passes through a single check with the delegate.
 */
#include "KorvaneApp.hpp"

#include "AppLanguage.hpp"
#include "Appearance.hpp"
#include "PathText.hpp"
#include "Resources.hpp"
#include "SnapshotAutomation.hpp"
#include "UiTypes.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QUrl>

namespace pravik {

namespace {

// The controls of a Qt Quick window keep their style's own palette rather
// than the application's; a forced appearance is given to them as well.
void applyForcedAppearance(const DesktopServices& services, QObject& window) {
    // Without a forced appearance the window's palette is left untouched.
    const auto appearance = forcedAppearance(services);
    if (!appearance)
        return;
    const QPalette forced = palette(*appearance);
    static const std::pair<const char*, QPalette::ColorRole> roles[] = {
        {"window", QPalette::Window},         {"windowText", QPalette::WindowText},
        {"base", QPalette::Base},             {"alternateBase", QPalette::AlternateBase},
        {"text", QPalette::Text},             {"button", QPalette::Button},
        {"buttonText", QPalette::ButtonText}, {"brightText", QPalette::BrightText},
        {"light", QPalette::Light},           {"midlight", QPalette::Midlight},
        {"mid", QPalette::Mid},               {"dark", QPalette::Dark},
        {"shadow", QPalette::Shadow},         {"highlight", QPalette::Highlight},
        {"highlightedText", QPalette::HighlightedText}, {"placeholderText", QPalette::PlaceholderText},
        {"toolTipBase", QPalette::ToolTipBase},         {"toolTipText", QPalette::ToolTipText},
    };
    static const std::pair<const char*, QPalette::ColorGroup> groups[] = {
        {"active", QPalette::Active}, {"inactive", QPalette::Inactive}, {"disabled", QPalette::Disabled}};
    // Three groups times eighteen roles make 54 writes, each to a nested property such as
    // `palette.disabled.buttonText`.
    for (const auto& [group, colorGroup] : groups)
        for (const auto& [role, colorRole] : roles)
            QQmlProperty::write(&window, QStringLiteral("palette.%1.%2").arg(QLatin1String(group), QLatin1String(role)),
                                forced.color(colorGroup, colorRole));
}

}  // namespace

// Members are built in the order the header declares them, and the services need the settings as
// the delegate needs the services, so that declaration order must stay.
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
    // In `/home/u`, `clip.wav` is sent as `/home/u/clip.wav`, because the receiving process has a
    // current folder of its own. The value of a "-Key value" pair may be rewritten too, which does
    // no harm: openArguments() skips such pairs.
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
    // Closing the last window asks before quitting (the main window does
    // that), and a refused quit keeps the application running without one.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    auto& queue = delegate_.model();
    // Owned through its QObject parent, so it is still there when the destructor takes down the
    // engine and its views.
    menus_ = new MenuCommands(queue, services_, this);
    engine_ = std::make_unique<QQmlApplicationEngine>();
    ui::install(*engine_, queue, menus_);
    // Context properties have to be set before load(), since bindings in the QML look them up
    // while the window is being created.
    engine_->rootContext()->setContextProperty(QStringLiteral("application"), this);
    auto* preferences = AppLanguage::makePreferences(services_, [this] { return requestQuit(); }, this);
    engine_->rootContext()->setContextProperty(QStringLiteral("preferences"), preferences);
    engine_->load(QUrl(QStringLiteral("qrc:/ui/Main.qml")));
    // load() returns nothing; an empty list of root objects is how a QML file that could not be
    // loaded shows itself.
    if (engine_->rootObjects().isEmpty())
        return false;
    if (auto* window = qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst())) {
        services_.setMainWindow(window);
        applyForcedAppearance(services_, *window);
        for (QQuickWindow* other : window->findChildren<QQuickWindow*>())
            applyForcedAppearance(services_, *other);
    }
    // Listening starts once the main window is known to the services. A later launch without
    // arguments still brings the application forward.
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
        // Links pass through unchanged. An absolute path, as another launch sends it, is not
        // altered by resolving it against this process's current folder.
        if (argument.contains(QStringLiteral("://")))
            urls.push_back(QUrl(argument));
        else
            urls.push_back(QUrl::fromLocalFile(QDir::current().absoluteFilePath(argument)));
    }
    if (!urls.isEmpty())
        delegate_.open(urls);
}

bool KorvaneApp::requestQuit() {
    // A refusal leaves everything running, and the caller learns of it from the result.
    if (!delegate_.shouldTerminate())
        return false;
    QCoreApplication::quit();
    return true;
}

void KorvaneApp::showSettings() { emit settingsRequested(); }

}  // namespace pravik
