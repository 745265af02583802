import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import Pravik
import "FileCardText.js" as CardText

// One queued file in the grid: preview with waveform and status, name and
// a line of detail. Everything shown is derived from `item`; the card keeps
// only whether the pointer is over it.
Item {
    id: root
    objectName: "fileCard"

    property var item: null
    property bool isSelected: false
    signal select()
    signal compare(var item)

    readonly property bool hovering: hover.hovered

    // Read from the item.
    readonly property string stateName: item ? item.stateName : ""
    readonly property bool isProcessing: stateName === "processing"
    readonly property bool isDone: stateName === "done"
    readonly property bool isFailed: stateName === "failed"
    readonly property bool hasInfo: item ? item.info.kind !== undefined : false
    readonly property bool hasOutput: item ? item.output !== "" : false
    readonly property bool hasThumbnail: thumbnail.hasImage
    readonly property real progress: item ? item.overallProgress : 0
    readonly property string fileName: item ? item.fileName : ""
    readonly property string stageName: item ? CardText.stageName(item.stage) : ""

    readonly property color failureColor: "#FF9500"

    readonly property string detail: {
        if (!item)
            return ""
        switch (stateName) {
        case "probing":
            return qsTr("Reading…")
        case "ready": {
            const info = item.info
            const parts = [Format.rate(info.sampleRate), Format.channels(info.channels), Format.duration(info.duration)]
            const seconds = estimate()
            if (seconds !== undefined)
                parts.push(Format.timeEstimate(seconds, false))
            return parts.join(" · ")
        }
        case "processing": {
            const seconds = estimate()
            return seconds === undefined ? "" : Format.timeEstimate(seconds * (1 - progress), true)
        }
        case "done": {
            const parts = [qsTr("Done")]
            if (item.outputLabel !== "")
                parts.push(item.outputLabel)
            const elapsed = item.elapsed
            parts.push(qsTr("Took ") + Format.components(CardText.elapsedSeconds(elapsed),
                                                         CardText.elapsedUnits(elapsed)))
            return parts.join(" · ")
        }
        case "failed":
            return item.message
        }
        return ""
    }

    readonly property string helpText: {
        if (!item)
            return ""
        if (isFailed)
            return item.message
        if (isDone)
            return qsTr("Double-click to compare: ") + item.output
        return item.url
    }

    readonly property string accessibilityStatus: isProcessing
        ? [stageName, CardText.percentage(progress, Qt.locale(Format.localeName())), detail].join(", ")
        : detail

    // The queue's estimate follows the settings and the learned speed, which
    // the queue announces with these signals.
    function estimate() {
        queue.settings
        queue.remainingEstimate
        const seconds = queue.estimate(item)
        return seconds === null ? undefined : seconds
    }

    function reveal(path) { queue.reveal(path) }

    function openFile(path) { queue.openFile(path) }

    function compareIfDone() {
        if (isDone)
            compare(item)
    }

    function retryIfFinished() {
        if (isDone || isFailed)
            queue.retry(item)
    }

    function removeUnlessProcessing() {
        if (!isProcessing)
            queue.remove(item)
    }

    implicitWidth: 220
    implicitHeight: content.implicitHeight + 2 * content.y

    Accessible.role: Accessible.ListItem
    Accessible.name: fileName
    Accessible.description: accessibilityStatus
    Accessible.selectable: true
    Accessible.selected: isSelected
    Accessible.onPressAction: root.select()

    HoverHandler {
        id: hover
    }

    FileCardShadow {
        anchors.fill: parent
        cornerRadius: card.radius
        blur: root.hovering ? 10 : 3
        offsetY: root.hovering ? 4 : 1
        strength: root.hovering ? 0.12 : 0.04
        Behavior on blur { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on offsetY { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on strength { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }

    // The selected fill is translucent; the window's colour below it keeps
    // the shadow from showing through.
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: Theme.window
        visible: root.isSelected
    }

    Rectangle {
        id: card
        objectName: "cardBackground"
        anchors.fill: parent
        radius: 16
        antialiasing: true
        color: root.isSelected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1) : Theme.surface
        border.color: root.isSelected || root.isProcessing ? Theme.accent : Theme.border
        border.width: root.isSelected ? 2 : root.isProcessing ? 1.5 : 1
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on border.color { ColorAnimation { duration: 150; easing.type: Easing.OutCubic } }
        Behavior on border.width { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }

    // Clicks anywhere on the card; the buttons above take their own.
    MouseArea {
        id: clicks
        objectName: "cardClicks"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: mouse => {
            if (mouse.button === Qt.RightButton)
                menu.popup(mouse.x, mouse.y)
        }
        onClicked: mouse => {
            if (mouse.button === Qt.LeftButton)
                root.select()
        }
        onDoubleClicked: mouse => {
            if (mouse.button === Qt.LeftButton)
                root.compareIfDone()
        }
    }

    Column {
        id: content
        x: 9
        y: 9
        width: parent.width - 2 * x
        spacing: 9

        Item {
            id: preview
            objectName: "preview"
            width: parent.width
            height: 118

            Rectangle {
                anchors.fill: parent
                radius: 10
                color: Theme.well
                visible: !root.hasThumbnail
            }
            ImageView {
                id: thumbnail
                objectName: "thumbnail"
                anchors.fill: parent
                radius: 10
                image: root.item ? root.item.thumbnail : undefined
                visible: hasImage
            }
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: "black"
                opacity: 0.45
                visible: root.hasThumbnail
            }

            WaveformView {
                objectName: "waveform"
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 26
                anchors.bottomMargin: 26
                peaks: root.item ? root.item.peaks : undefined
                enhanced: root.item ? root.item.enhancedPeaks : undefined
                progress: root.progress
                bars: 46
                dimmed: root.hasThumbnail
                opacity: root.isProcessing ? 0.55 : 1
                Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }
            }

            FileCardStatus {
                id: status
                anchors.centerIn: parent
                card: root
            }

            // Kind and extension.
            Rectangle {
                objectName: "badge"
                x: 7
                y: 7
                visible: root.hasInfo
                width: badgeRow.implicitWidth + 12
                height: badgeRow.implicitHeight + 6
                radius: height / 2
                color: root.hasThumbnail ? Qt.rgba(0, 0, 0, 0.5) : Theme.surface

                Row {
                    id: badgeRow
                    x: 6
                    y: 3
                    spacing: 3
                    readonly property color foreground: root.hasThumbnail ? "white" : Theme.secondary
                    IconImage {
                        objectName: "badgeFilm"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.item ? root.item.info.kind === "video" : false
                        source: "qrc:/icons/film.svg"
                        sourceSize: Qt.size(11, 11)
                        color: badgeRow.foreground
                    }
                    Label {
                        objectName: "badgeText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.item && root.item.info.container !== undefined ? root.item.info.container : ""
                        font.pixelSize: 10
                        font.weight: Font.Bold
                        color: badgeRow.foreground
                        Accessible.ignored: true
                    }
                }
            }

            AbstractButton {
                id: removeButton
                objectName: "removeButton"
                readonly property bool shown: root.hovering && !root.isProcessing
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 6
                width: 20
                height: 20
                hoverEnabled: true
                enabled: shown
                opacity: shown ? 1 : 0
                visible: shown || opacity > 0
                Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
                Accessible.ignored: true
                background: Rectangle {
                    radius: width / 2
                    color: Theme.surface
                    border.color: Theme.border
                    border.width: 1
                }
                contentItem: Item {
                    IconImage {
                        anchors.centerIn: parent
                        source: "qrc:/icons/xmark.svg"
                        sourceSize: Qt.size(9, 9)
                        color: removeButton.palette.windowText
                    }
                }
                ToolTip.visible: hovered
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: qsTr("Remove from queue")
                onClicked: queue.remove(root.item)
            }

            Rectangle {
                id: doneBadge
                objectName: "doneBadge"
                readonly property bool shown: root.isDone
                anchors.bottom: parent.bottom
                anchors.right: parent.right
                anchors.margins: 7
                width: 22
                height: 22
                radius: 11
                color: Theme.accent
                scale: shown ? 1 : 0.00001
                opacity: shown ? 1 : 0
                visible: shown || opacity > 0
                Behavior on scale { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }
                Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.OutCubic } }
                IconImage {
                    anchors.centerIn: parent
                    source: "qrc:/icons/checkmark.svg"
                    sourceSize: Qt.size(11, 11)
                    color: "white"
                }
            }
        }

        Column {
            width: parent.width
            leftPadding: 4
            rightPadding: 4
            bottomPadding: 2
            spacing: 3

            Label {
                objectName: "name"
                width: parent.width - parent.leftPadding - parent.rightPadding
                text: root.fileName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: Font.DemiBold
                Accessible.ignored: true
            }
            FileCardRollingText {
                id: detailLine
                objectName: "detail"
                width: parent.width - parent.leftPadding - parent.rightPadding
                text: root.detail
                elideAtWords: true
                elide: Text.ElideRight

                HoverHandler {
                    id: detailHover
                }
                font.pixelSize: 11
                color: root.isFailed ? root.failureColor : Theme.secondary
            }
        }
    }

    ToolTip {
        id: helpTip
        objectName: "helpTip"
        // Over a detail line cut short, the whole line.
        text: detailHover.hovered && detailLine.elided ? root.detail : root.helpText
        delay: Qt.styleHints.mousePressAndHoldInterval
        visible: root.hovering && !removeButton.hovered && !status.compareHovered && !menu.visible && text !== ""
    }

    FileCardMenu {
        id: menu
        card: root
    }
}
