import QtQuick
import Pravik

// Nine rounded bars rising and falling like a level meter, taller in the
// middle of the row. Pure decoration: assistive technology skips it.
Item {
    id: root

    // A drag is over the window: the bars move faster.
    property bool active: false
    // The bars stand still (at time 1) instead of moving.
    property bool reduceMotion: false

    // Time units per second of wall-clock time.
    readonly property real speed: active ? 3.2 : 1.4
    // The time the bars are drawn at. Taken from the wall clock (seconds
    // since 1 January 2001 UTC) rather than from when the glyph appeared,
    // so every glyph on screen moves in step.
    property real t: 1
    readonly property real pitch: width / 9

    implicitWidth: 132
    implicitHeight: 72
    Accessible.ignored: true

    function tick() {
        t = reduceMotion ? 1 : (Date.now() / 1000 - 978307200) * speed
    }

    onReduceMotionChanged: tick()
    onSpeedChanged: tick()
    Component.onCompleted: tick()

    // One update per displayed frame; nothing runs while the bars stand
    // still or cannot be seen.
    FrameAnimation {
        running: !root.reduceMotion && root.visible
        onTriggered: root.tick()
    }

    Repeater {
        model: 9

        Rectangle {
            required property int index
            // Quieter towards both ends of the row.
            readonly property real envelope: Math.sin((index + 1) / 10 * Math.PI)
            readonly property real swing: Math.sin(root.t + 0.9 * index) * Math.cos(0.7 * root.t + 0.4 * index)

            objectName: "bar" + index
            x: 0.2 * root.pitch + index * root.pitch
            y: (root.height - height) / 2
            width: 0.6 * root.pitch
            height: Math.max(root.height * envelope * (0.55 + 0.45 * swing), 8)
            radius: 0.3 * root.pitch
            color: Theme.accent
            antialiasing: true
        }
    }
}
