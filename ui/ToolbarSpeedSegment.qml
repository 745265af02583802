import QtQuick
import QtQuick.Controls
import Pravik

// One segment of the speed picker; choosing it stores its speed at once.
Button {
    id: segment

    property string value
    property string tip

    leftPadding: 12
    rightPadding: 12
    topPadding: 4
    bottomPadding: 4

    // The chosen segment is filled with the accent in either appearance;
    // the other stays a plain surface.
    contentItem: Text {
        text: segment.text
        font: segment.font
        color: segment.checked ? "white" : system.buttonText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 26
        radius: 5
        color: segment.checked ? Theme.accent : segment.down ? Theme.well : Theme.surface
        border.width: 1
        border.color: segment.checked ? Theme.accent : Theme.border
    }

    SystemPalette {
        id: system
        colorGroup: segment.enabled ? SystemPalette.Active : SystemPalette.Disabled
    }

    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: tip

    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.description: tip
    Accessible.checkable: true
    Accessible.checked: checked

    onClicked: queue.setSetting("speed", value)
}
