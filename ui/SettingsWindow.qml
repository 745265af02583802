import QtQuick
import QtQuick.Window
import Pravik

// The settings window.
Window {
    id: settingsWindow
    title: qsTr("Settings")
    width: 520
    height: 420

    function open() {
        show()
        raise()
        requestActivate()
    }
}
