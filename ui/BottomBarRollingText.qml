import QtQuick
import Pravik

// A line of text that rolls when it changes: the old text moves up and
// fades out while the new one rises into place, as counters do.
Item {
    id: rolling

    property string text
    property alias font: current.font
    property alias color: current.color

    // 0 while a change starts, 1 when the new text has settled.
    property real progress: 1
    readonly property real travel: current.implicitHeight * 0.6
    property string shown

    implicitWidth: current.implicitWidth
    implicitHeight: current.implicitHeight
    clip: true

    Accessible.role: Accessible.StaticText
    Accessible.name: text

    onTextChanged: {
        if (shown !== text) {
            previous.text = shown
            shown = text
            roll.restart()
        }
    }
    Component.onCompleted: shown = text

    Text {
        id: previous
        width: parent.width
        y: -rolling.travel * rolling.progress
        opacity: 1 - rolling.progress
        visible: rolling.progress < 1
        font: current.font
        color: current.color
        elide: Text.ElideRight
        textFormat: Text.PlainText
        Accessible.ignored: true
    }

    Text {
        id: current
        width: parent.width
        text: rolling.text
        y: rolling.travel * (1 - rolling.progress)
        opacity: rolling.progress
        elide: Text.ElideRight
        textFormat: Text.PlainText
        Accessible.ignored: true
    }

    NumberAnimation {
        id: roll
        target: rolling
        property: "progress"
        from: 0
        to: 1
        duration: 250
        easing.type: Easing.OutCubic
    }
}
