import QtQuick
import QtQuick.Window
import Pravik

// The settings window: fixed width, as tall as its form.
Window {
    id: settingsWindow
    objectName: "settingsWindow"
    title: settingsRoot.paneTitle
    width: settingsRoot.implicitWidth
    height: settingsRoot.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: Theme.window

    function open() {
        settingsRoot.reset()
        show()
        raise()
        requestActivate()
        // Nothing, the suffix field in particular, is being edited when the
        // window opens.
        Qt.callLater(() => {
            if (activeFocusItem)
                activeFocusItem.focus = false
        })
    }

    SettingsRoot {
        id: settingsRoot
        anchors.fill: parent
        // Given only by the real program; views without it still load.
        prefs: typeof preferences !== "undefined" ? preferences : null
    }
}
