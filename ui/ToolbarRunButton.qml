import QtQuick
import QtQuick.Controls
import Pravik

// Start or Stop, by whether the queue runs. Both buttons share one place
// in the tool bar; only one of them is shown.
Item {
    id: run
    objectName: "runButton"

    readonly property bool running: queue.isRunning

    implicitWidth: running ? stopButton.implicitWidth : startButton.implicitWidth
    implicitHeight: Math.max(startButton.implicitHeight, stopButton.implicitHeight)

    ToolButton {
        id: stopButton
        objectName: "stopButton"
        anchors.verticalCenter: parent.verticalCenter
        visible: run.running

        readonly property string tip: qsTr("The file in progress won’t be saved. Finished files are not affected.")

        text: qsTr("Stop")
        icon.source: "qrc:/icons/stop.fill.svg"
        icon.color: palette.buttonText
        display: AbstractButton.TextBesideIcon

        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: tip

        Accessible.name: text
        Accessible.description: tip

        onClicked: queue.stop()
    }

    ToolbarProminentButton {
        id: startButton
        objectName: "startButton"
        anchors.verticalCenter: parent.verticalCenter
        visible: !run.running
        enabled: queue.canStart

        text: qsTr("Start")
        icon.source: "qrc:/icons/play.fill.svg"

        Accessible.name: text

        onClicked: queue.start()
    }
}
