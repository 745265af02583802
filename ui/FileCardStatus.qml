import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Pravik
import "FileCardText.js" as CardText

// The middle of a file card's preview, by the item's state: a progress ring
// with the stage, a warning sign, a spinner, or (finished, under the
// pointer) the compare button.
Item {
    id: status

    required property Item card
    readonly property bool compareHovered: compareButton.hovered

    implicitWidth: Math.max(progressStatus.visible ? progressStatus.implicitWidth : 0, 48)
    implicitHeight: Math.max(progressStatus.visible ? progressStatus.implicitHeight : 0, 48)

    Column {
        id: progressStatus
        objectName: "progressStatus"
        anchors.centerIn: parent
        spacing: 5
        visible: status.card.isProcessing

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 48
            height: 48
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Theme.surface
            }
            ProgressRing {
                objectName: "progressRing"
                anchors.fill: parent
                fraction: status.card.progress
                lineWidth: 4
            }
            FileCardRollingText {
                objectName: "percentage"
                anchors.centerIn: parent
                width: implicitWidth
                text: CardText.percentText(status.card.progress)
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 13
                font.weight: Font.Bold
            }
        }

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: stageLabel.implicitWidth + 14
            height: stageLabel.implicitHeight + 4
            radius: height / 2
            color: Theme.surface
            Label {
                id: stageLabel
                objectName: "stageName"
                x: 7
                y: 2
                text: status.card.stageName
                font.pixelSize: 10
                font.weight: Font.DemiBold
                Accessible.ignored: true
            }
        }
    }

    IconImage {
        objectName: "failedSign"
        anchors.centerIn: parent
        visible: status.card.isFailed
        source: "qrc:/icons/exclamationmark.triangle.fill.svg"
        sourceSize: Qt.size(26, 24)
        color: status.card.failureColor
    }

    BusyIndicator {
        objectName: "probingSpinner"
        anchors.centerIn: parent
        width: 20
        height: 20
        padding: 0
        visible: status.card.stateName === "probing"
        running: visible
        Accessible.ignored: true
    }

    AbstractButton {
        id: compareButton
        objectName: "compareButton"
        readonly property bool shown: status.card.isDone && status.card.hovering
        anchors.centerIn: parent
        width: 44
        height: 44
        hoverEnabled: true
        enabled: shown
        scale: shown ? 1 : 0.00001
        opacity: shown ? 1 : 0
        visible: shown || opacity > 0
        Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Accessible.ignored: true
        background: Item {
            FileCardShadow {
                anchors.fill: parent
                cornerRadius: width / 2
                blur: 4
                offsetY: 1
                strength: 0.2
            }
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Theme.accent
            }
        }
        contentItem: Item {
            IconImage {
                // The triangle's weight sits left of its box; nudge it to
                // look centred in the circle.
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: 1
                source: "qrc:/icons/play.fill.svg"
                sourceSize: Qt.size(18, 18)
                color: "white"
            }
        }
        ToolTip.visible: hovered
        ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
        ToolTip.text: qsTr("Compare")
        onClicked: status.card.compare(status.card.item)
    }
}
