import QtQuick
import QtQuick.Window
import Pravik

// The settings window: fixed width, as tall as its form.
Window {
    id: settingsWindow
    objectName: "settingsWindow"
    title: settingsRoot.paneTitle
    // The size is always the content's: the limits come from the content,
    // never from a size the window manager gave, and each change of the
    // content resizes the window to it.
    readonly property int contentWidth: Math.ceil(settingsRoot.implicitWidth)
    readonly property int contentHeight: Math.ceil(settingsRoot.implicitHeight)
    width: contentWidth
    height: contentHeight
    minimumWidth: contentWidth
    maximumWidth: contentWidth
    color: Theme.window

    function fit() {
        // Growing, the upper limit moves first; shrinking, the lower one.
        if (contentHeight > maximumHeight) {
            maximumHeight = contentHeight
            minimumHeight = contentHeight
        } else {
            minimumHeight = contentHeight
            maximumHeight = contentHeight
        }
        if (height !== contentHeight)
            height = contentHeight
    }
    onContentHeightChanged: fit()
    onHeightChanged: if (height !== contentHeight) Qt.callLater(fit)
    Component.onCompleted: fit()

    function open() {
        settingsRoot.reset()
        fit()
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
