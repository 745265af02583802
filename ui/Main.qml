import QtQuick
import QtQuick.Controls
import Pravik

// The main window: the queue's views, the File and Process menus, and the
// settings window beside it.
ApplicationWindow {
    id: window
    objectName: "main"
    title: qsTr("Pravik")
    width: 1000
    height: 660
    minimumWidth: 760
    minimumHeight: 520
    visible: true
    color: Theme.window

    menuBar: MenuBar {
        Menu {
            title: qsTr("&File")
            Action {
                text: qsTr("Add Files…")
                shortcut: "Ctrl+O"
                onTriggered: menus.addFiles()
            }
            MenuSeparator {}
            Action {
                text: qsTr("Compare")
                shortcut: "Ctrl+Y"
                enabled: menus.canCompare
                onTriggered: menus.compare()
            }
            Action {
                text: qsTr("Show Result in Finder")
                shortcut: "Ctrl+R"
                enabled: menus.canShowResult
                onTriggered: menus.showResult()
            }
            Action {
                text: qsTr("Show Original in Finder")
                shortcut: "Ctrl+Alt+R"
                enabled: menus.canShowOriginal
                onTriggered: menus.showOriginal()
            }
            MenuSeparator {}
            Action {
                text: qsTr("Process Again")
                enabled: menus.canProcessAgain
                onTriggered: menus.processAgain()
            }
            Action {
                text: qsTr("Remove")
                shortcut: "Ctrl+Backspace"
                enabled: menus.canRemove
                onTriggered: menus.remove()
            }
            MenuSeparator {}
            Action {
                text: qsTr("Preferences…")
                shortcut: "Ctrl+,"
                onTriggered: settingsWindow.open()
            }
            MenuSeparator {}
            Action {
                text: qsTr("Quit")
                shortcut: StandardKey.Quit
                onTriggered: application.requestQuit()
            }
        }
        Menu {
            title: qsTr("&Process")
            Action {
                text: qsTr("Start")
                shortcut: "Ctrl+Return"
                enabled: menus.canStart
                onTriggered: menus.start()
            }
            Action {
                text: qsTr("Stop")
                shortcut: "Ctrl+."
                enabled: menus.canStop
                onTriggered: menus.stop()
            }
            MenuSeparator {}
            Menu {
                title: qsTr("Model")
                Action {
                    text: qsTr("General Model")
                    checkable: true
                    checked: menus.model === "general"
                    onTriggered: menus.setModel("general")
                }
                Action {
                    text: qsTr("Keep Laughter")
                    checkable: true
                    checked: menus.model === "laughter"
                    enabled: menus.isModelAvailable("laughter")
                    onTriggered: menus.setModel("laughter")
                }
            }
            Menu {
                title: qsTr("Speed")
                Action {
                    text: qsTr("Fast")
                    checkable: true
                    checked: menus.speed === "fast"
                    onTriggered: menus.setSpeed("fast")
                }
                Action {
                    text: qsTr("High Quality")
                    checkable: true
                    checked: menus.speed === "standard"
                    onTriggered: menus.setSpeed("standard")
                }
            }
            MenuSeparator {}
            Action {
                text: qsTr("Clear Finished")
                enabled: menus.canClearFinished
                onTriggered: menus.clearFinished()
            }
        }
    }

    header: KorvaneToolbar {}

    ContentView {
        anchors.fill: parent
    }

    SettingsWindow {
        id: settingsWindow
    }

    Connections {
        target: application
        function onSettingsRequested() { settingsWindow.open() }
    }

    // Closing the main window quits, after the same confirmation as any quit.
    onClosing: (close) => {
        close.accepted = false
        application.requestQuit()
    }
}
