import QtQuick
import QtQuick.Controls
import Pravik

// The main window: the queue's views, the File and Process menus, and the
// settings window beside it.
ApplicationWindow {
    id: window
    objectName: "main"
    title: qsTr("Pravik")
    // The sizes are those of the content; the menu bar and the tool bar
    // come on top of them.
    readonly property real chromeHeight: (menuBar ? menuBar.height : 0) + (header ? header.height : 0)
    width: 1000
    height: 660 + chromeHeight
    minimumWidth: 760
    minimumHeight: 520 + chromeHeight
    visible: true
    color: Theme.window

    menuBar: MenuBar {
        ShortcutMenu {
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
                text: qsTr("Show Result in Folder")
                shortcut: "Ctrl+R"
                enabled: menus.canShowResult
                onTriggered: menus.showResult()
            }
            Action {
                text: qsTr("Show Original in Folder")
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
                shortcut: "Ctrl+Q"
                onTriggered: application.requestQuit()
            }
        }
        ShortcutMenu {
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
            ShortcutMenu {
                title: qsTr("Model")
                Choice {
                    objectName: "generalModelChoice"
                    text: qsTr("General Model")
                    value: "general"
                    current: menus.model
                    onPicked: menus.setModel(value)
                }
                Choice {
                    objectName: "laughterModelChoice"
                    text: qsTr("Keep Laughter")
                    value: "laughter"
                    current: menus.model
                    enabled: menus.canKeepLaughter
                    onPicked: menus.setModel(value)
                }
            }
            ShortcutMenu {
                title: qsTr("Speed")
                Choice {
                    objectName: "fastSpeedChoice"
                    text: qsTr("Fast")
                    value: "fast"
                    current: menus.speed
                    onPicked: menus.setSpeed(value)
                }
                Choice {
                    objectName: "standardSpeedChoice"
                    text: qsTr("High Quality")
                    value: "standard"
                    current: menus.speed
                    onPicked: menus.setSpeed(value)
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

    // An entry of a picker, marked while its value is the chosen one.
    // Triggering a checkable entry flips its mark by itself, so the binding
    // is put back: the mark follows the queue's settings, not the clicks.
    component Choice: Action {
        required property string value
        property string current
        signal picked
        checkable: true
        checked: current === value
        onTriggered: {
            picked()
            checked = Qt.binding(() => current === value)
        }
    }

    header: KorvaneToolbar {}

    ContentView {
        anchors.fill: parent
    }

    SettingsWindow {
        id: settingsWindow
        onClosing: window.windowClosed(window)
    }

    Connections {
        target: application
        function onSettingsRequested() { settingsWindow.open() }
    }

    // Closing the last window quits, after the same confirmation as any
    // quit. The window closes first: when the quit is refused the
    // application goes on without a window, and a new launch shows it again.
    function windowClosed(other) {
        if (!other.visible)
            Qt.callLater(() => application.requestQuit())
    }
    onClosing: windowClosed(settingsWindow)
}
