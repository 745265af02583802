import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Pravik

// A filled button in the accent colour with light text: the prominent
// bordered form used for the one action the window is about.
Button {
    id: control

    display: AbstractButton.TextBesideIcon
    leftPadding: 12
    rightPadding: 12
    topPadding: 4
    bottomPadding: 4
    spacing: 5
    icon.width: 12
    icon.height: 12
    icon.color: foreground

    readonly property color foreground: enabled ? palette.highlightedText : palette.buttonText

    contentItem: IconLabel {
        spacing: control.spacing
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: control.foreground
    }

    background: Rectangle {
        implicitWidth: 60
        implicitHeight: 24
        radius: 5
        color: !control.enabled ? Theme.well
             : control.down ? Qt.darker(Theme.accent, 1.15)
             : control.hovered ? Qt.lighter(Theme.accent, 1.08)
             : Theme.accent
        border.width: control.enabled ? 0 : 1
        border.color: Theme.border
        opacity: control.enabled ? 1 : 0.8
    }
}
