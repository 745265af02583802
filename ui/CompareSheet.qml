import QtQuick
import QtQuick.Controls
import Pravik

// The compare view as a modal sheet over the window, open exactly while the
// queue names an item to compare; closing it clears that item.
Popup {
    id: sheet
    objectName: "compareSheet"

    // The item the open sheet compares; it stays fixed while the sheet shows.
    property QueueItem shown: null
    property Item focusBefore: null
    readonly property alias view: loader.item

    parent: Overlay.overlay
    anchors.centerIn: parent
    // Inside the window at every size; the view gives up picture height first.
    height: Math.min(implicitHeight, parent ? parent.height - 2 * 12 : implicitHeight)
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    readonly property QueueItem comparing: queue.comparing
    onComparingChanged: follow()
    Component.onCompleted: follow()

    function follow() {
        if (comparing) {
            shown = comparing
            open()
        } else {
            close()
        }
    }

    onAboutToShow: focusBefore = sheet.parent && sheet.parent.Window.window
                   ? sheet.parent.Window.window.activeFocusItem : null
    onAboutToHide: queue.comparing = null
    // The popup hands the focus back to the window, not to the grid that
    // had it, so Space works again right after closing.
    onClosed: {
        shown = null
        if (focusBefore)
            focusBefore.forceActiveFocus()
        focusBefore = null
    }

    contentItem: Loader {
        id: loader
        active: sheet.shown !== null
        sourceComponent: CompareView {
            item: sheet.shown
        }
    }

    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onDismissed() { queue.comparing = null }
    }
}
