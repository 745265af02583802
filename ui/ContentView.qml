import QtQuick
import QtQuick.Layouts
import Pravik

// The main window's content: the drop stage or the card grid above the
// bottom bar, the window-wide drop target with its overlay, and the compare
// sheet. All queue state is the queue's.
Rectangle {
    id: content
    objectName: "contentView"

    // A drag carrying URLs hovers over the content.
    readonly property bool isTargeted: dropArea.containsDrag
    readonly property bool isEmpty: queue.items.length === 0
    readonly property bool gridFocused: grid.activeFocus

    color: Theme.window

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: mainArea
            Layout.fillWidth: true
            Layout.fillHeight: true

            DropStage {
                id: stage
                objectName: "dropStage"
                anchors.fill: parent
                isTargeted: content.isTargeted
                opacity: content.isEmpty ? 1 : 0
                scale: content.isEmpty ? 1 : 0.97
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }
                Behavior on scale { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }
            }

            CardGrid {
                id: grid
                anchors.fill: parent
                opacity: content.isEmpty ? 0 : 1
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }
            }
        }

        BottomBar {
            objectName: "bottomBar"
            Layout.fillWidth: true
        }
    }

    DropOverlay {
        id: overlay
        objectName: "dropOverlay"
        anchors.fill: parent
        anchors.margins: 14
        opacity: content.isTargeted && !content.isEmpty ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
    }

    // Files dropped anywhere on the content join the queue; the drop counts
    // as accepted even when none of them can be added.
    DropArea {
        id: dropArea
        objectName: "dropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onDropped: (drop) => {
            queue.add(drop.urls)
            drop.acceptProposedAction()
        }
    }

    CompareSheet {}
}
