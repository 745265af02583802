import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pravik

// One row of a settings form: a label (with an optional second line) at the
// leading edge and the control at the trailing edge. A row that `fills`
// gives its control all the width the label leaves.
Item {
    id: row
    property string label: ""
    property string subtitle: ""
    property bool secondaryLabel: false
    property bool divider: true
    property bool fills: false
    default property alias content: slot.data

    readonly property int inset: 10
    readonly property int gap: label === "" ? 0 : 16

    Layout.fillWidth: true
    implicitWidth: labels.implicitWidth + gap + slot.implicitWidth + 2 * inset
    implicitHeight: Math.max(labels.implicitHeight, slot.implicitHeight) + 14

    Rectangle {
        visible: row.divider
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: row.inset
        anchors.rightMargin: row.inset
        height: 1
        color: Theme.border
    }

    ColumnLayout {
        id: labels
        anchors.left: parent.left
        anchors.leftMargin: row.inset
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, slot.x - row.gap - row.inset)
        spacing: 2

        Label {
            objectName: row.objectName + "Label"
            Layout.fillWidth: true
            text: row.label
            color: row.secondaryLabel ? Theme.secondary : palette.windowText
            wrapMode: Text.Wrap
            font.pixelSize: 13
        }
        Label {
            objectName: row.objectName + "Subtitle"
            Layout.fillWidth: true
            visible: row.subtitle !== ""
            text: row.subtitle
            color: Theme.secondary
            wrapMode: Text.Wrap
            font.pixelSize: 11
        }
    }

    RowLayout {
        id: slot
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.rightMargin: row.inset
        width: row.fills ? row.width - 2 * row.inset - row.gap - labels.implicitWidth : implicitWidth
    }
}
