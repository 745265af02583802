import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Pravik

// The stage's prominent, capsule-shaped button: filled with the accent
// colour, a little lighter under the pointer and darker while pressed.
Button {
    id: control

    SystemPalette {
        id: system
    }

    implicitHeight: 32
    leftPadding: 16
    rightPadding: 16
    spacing: 6
    font.pixelSize: 13
    font.weight: Font.Medium
    icon.width: 16
    icon.height: 16
    icon.color: system.highlightedText
    hoverEnabled: true

    contentItem: IconLabel {
        spacing: control.spacing
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: system.highlightedText
    }

    background: Rectangle {
        objectName: "buttonBackground"
        implicitWidth: 80
        radius: height / 2
        color: control.down ? Qt.darker(Theme.accent, 1.15)
             : control.hovered ? Qt.lighter(Theme.accent, 1.1)
             : Theme.accent
        border.width: control.visualFocus ? 2 : 0
        border.color: Qt.lighter(Theme.accent, 1.5)

        Behavior on color {
            ColorAnimation { duration: 120; easing.type: Easing.OutCubic }
        }
    }
}
