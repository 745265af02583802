import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Pravik

// "Clear Finished": a bordered capsule, shown only while finished files
// wait and the queue is idle. It fades in and out: quickly with the start
// or end of a run, and with a soft spring when it clears the files itself.
Button {
    id: control

    readonly property bool present: queue.finishedCount >= 1 && !queue.isRunning
    // Set only while our own click clears the queue, to pick the spring.
    property bool clearing: false

    text: qsTr("Clear Finished")
    leftPadding: 12
    rightPadding: 12
    topPadding: 4
    bottomPadding: 4
    visible: opacity > 0
    enabled: present
    Accessible.name: text

    contentItem: IconLabel {
        text: control.text
        font: control.font
        color: control.palette.buttonText
    }

    background: Rectangle {
        implicitHeight: 24
        radius: height / 2
        color: control.down ? Qt.darker(control.palette.button, 1.1) : control.palette.button
        border.width: 1
        border.color: Theme.border
    }

    Component.onCompleted: opacity = present ? 1 : 0

    onPresentChanged: {
        fade.stop()
        settle.stop()
        const animation = clearing ? settle : fade
        animation.to = present ? 1 : 0
        animation.restart()
    }

    onClicked: {
        clearing = true
        queue.clearFinished()
        clearing = false
    }

    // The 0.2 s ease-out that goes with every start and end of a run.
    NumberAnimation {
        id: fade
        target: control
        property: "opacity"
        duration: 200
        easing.type: Easing.OutCubic
    }

    // A critically damped spring settling in about 0.4 s. Qt steps springs
    // every 16 ms with velocity += spring·Δ − damping·velocity, so a
    // stiffness of (2π / 0.4 s)² and its critical damping 2·√stiffness
    // become 3.95 and 0.50 per step.
    SpringAnimation {
        id: settle
        target: control
        property: "opacity"
        spring: 3.95
        damping: 0.5
        epsilon: 0.005
    }
}
