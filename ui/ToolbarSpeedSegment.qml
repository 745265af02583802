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
