import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pravik

// One group of a settings form: an optional header over a rounded box
// whose rows are stacked without gaps.
ColumnLayout {
    id: section
    property string title: ""
    default property alias rows: box.data

    Layout.fillWidth: true
    spacing: 6

    Label {
        visible: section.title !== ""
        text: section.title
        leftPadding: 10
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: box.implicitHeight
        radius: 6
        color: Theme.well
        border.color: Theme.border

        ColumnLayout {
            id: box
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
        }
    }
}
