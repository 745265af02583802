#pragma once

#include <QQmlEngine>

namespace pravik {
class QueueModel;
class MenuCommands;
}  // namespace pravik

namespace pravik::ui {

// Registers the C++ items and singletons under the QML module "Pravik"
// (once per process; later calls do nothing).
void registerTypes();

// Makes the queue and the menu commands readable by every view of `engine`
// as "queue" and "menus".
void install(QQmlEngine& engine, QueueModel& queue, MenuCommands* menus);

}  // namespace pravik::ui
