/*
 * Makes the C++ types known to QML and hands the application's objects to an engine. Installing
 * registers the types first, then publishes the queue and menus in the root context, which should
 * happen before views using those names are loaded.
 */
#include "UiTypes.hpp"

#include "ABPlayer.hpp"
#include "Format.hpp"
#include "ImageView.hpp"
#include "MenuCommands.hpp"
#include "ProgressRing.hpp"
#include "QueueItem.hpp"
#include "QueueModel.hpp"
#include "Theme.hpp"
#include "WaveformView.hpp"

#include <QQmlContext>

namespace pravik::ui {

void registerTypes() {
    // A function-local static runs its initialiser once, even when threads race to the first call.
    static const bool once = [] {
        constexpr const char* uri = "Pravik";
        qmlRegisterType<ProgressRing>(uri, 1, 0, "ProgressRing");
        qmlRegisterType<WaveformView>(uri, 1, 0, "WaveformView");
        qmlRegisterType<ImageView>(uri, 1, 0, "ImageView");
        qmlRegisterType<ABPlayer>(uri, 1, 0, "ABPlayer");
        // Each engine calls this factory for its own instance and owns the result, so it is a
        // different object from Theme::shared().
        qmlRegisterSingletonType<Theme>(uri, 1, 0, "Theme",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new Theme; });
        qmlRegisterSingletonType<Format>(uri, 1, 0, "Format",
                                         [](QQmlEngine*, QJSEngine*) -> QObject* { return new Format; });
        // QML can use these type names but not create the objects; an attempt reports the given
        // text.
        qmlRegisterUncreatableType<QueueItem>(uri, 1, 0, "QueueItem", QStringLiteral("items come from the queue"));
        qmlRegisterUncreatableType<QueueModel>(uri, 1, 0, "QueueModel", QStringLiteral("there is one queue"));
        qmlRegisterUncreatableType<MenuCommands>(uri, 1, 0, "MenuCommands", QStringLiteral("made by the application"));
        return true;
    }();
    (void)once;
}

void install(QQmlEngine& engine, QueueModel& queue, MenuCommands* menus) {
    registerTypes();
    // The queue and its items live as long as the process; QML must never
    // take them over.
    QQmlEngine::setObjectOwnership(&queue, QQmlEngine::CppOwnership);
    engine.rootContext()->setContextProperty(QStringLiteral("queue"), &queue);
    // Context properties do not take ownership, so the menus must outlive their use by the engine.
    engine.rootContext()->setContextProperty(QStringLiteral("menus"), menus);
}

}  // namespace pravik::ui
