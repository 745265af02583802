import QtQuick
import QtQuick.Controls
import Pravik

// One line of text whose changes roll: the old text slides up and fades
// while the new one rises into place.
Item {
    id: roll

    property string text
    property alias font: current.font
    property alias color: current.color
    property alias elide: current.elide
    property alias horizontalAlignment: current.horizontalAlignment
    // Cut a text too long for the line after its last whole word that fits.
    property bool elideAtWords: false
    // Whether the line shows less than the whole text.
    readonly property bool elided: current.text !== text

    function fitted(line) { return elideAtWords ? Format.elideWords(line, current.font, width) : line }

    implicitWidth: current.implicitWidth
    implicitHeight: current.implicitHeight
    clip: rolling.running

    property string shown
    property bool ready: false

    Component.onCompleted: {
        shown = text
        ready = true
    }
    onTextChanged: {
        if (!ready)
            return
        previous.text = fitted(shown)
        shown = text
        rolling.restart()
    }

    Label {
        id: previous
        width: roll.width
        font: current.font
        color: current.color
        elide: current.elide
        horizontalAlignment: current.horizontalAlignment
        opacity: 0
        Accessible.ignored: true
    }
    Label {
        id: current
        width: roll.width
        text: roll.fitted(roll.text)
        Accessible.ignored: true
    }

    ParallelAnimation {
        id: rolling
        readonly property int duration: 250
        NumberAnimation { target: previous; property: "y"; from: 0; to: -roll.height * 0.6; duration: rolling.duration; easing.type: Easing.OutCubic }
        NumberAnimation { target: previous; property: "opacity"; from: 1; to: 0; duration: rolling.duration; easing.type: Easing.OutCubic }
        NumberAnimation { target: current; property: "y"; from: roll.height * 0.6; to: 0; duration: rolling.duration; easing.type: Easing.OutCubic }
        NumberAnimation { target: current; property: "opacity"; from: 0; to: 1; duration: rolling.duration; easing.type: Easing.OutCubic }
    }
}
