import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Pravik

// A finished file heard against its source: both play in step and the A/B
// choice only picks which one is heard. The player exists while the view is
// on screen and the item has a result; it is closed before it is let go.
Rectangle {
    id: root
    objectName: "compareView"

    property var item: null
    property ABPlayer player: null
    // Emitted by "Close" and Escape; whoever shows the view hides it.
    signal dismissed()

    readonly property var info: item ? item.info : ({})
    readonly property string output: item ? item.output : ""
    readonly property real videoAspect: aspectOf(info)
    readonly property bool showsVideo: player !== null && info.kind === "video"
    // The platform's third and fourth levels of the text colour.
    readonly property color tertiary: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.26)
    readonly property color quaternary: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.1)

    function aspectOf(info) {
        if (info && info.videoWidth !== undefined && info.videoHeight > 0)
            return info.videoWidth / info.videoHeight
        return 16 / 9
    }

    function fileNameOf(path) {
        if (!path)
            return ""
        const parts = path.split("/")
        return parts[parts.length - 1]
    }

    function revealResult() { queue.reveal(output) }

    function dismiss() {
        dismissed()
    }

    function openPlayer() {
        if (player || !visible || !item || output === "")
            return
        const duration = info.duration !== undefined ? info.duration : 0
        const made = playerComponent.createObject(root, { source: item.url, result: output, duration: duration })
        made.open()
        player = made
    }

    function closePlayer() {
        if (!player)
            return
        const closing = player
        closing.attachVideo(null, true)
        closing.close()
        player = null
        closing.destroy()
    }

    function reopenPlayer() {
        closePlayer()
        openPlayer()
    }

    // Positions in a lane's waveform area map onto the whole duration;
    // anything outside is clamped by the player.
    function scrub(x, areaWidth) {
        if (player && areaWidth > 0)
            player.seek(player.duration * (x / areaWidth))
    }

    // Everything but the picture keeps its size; the picture takes what
    // height is left, up to its own, so a short window still shows the
    // transport row and the hint.
    readonly property real fixedHeight: header.implicitHeight + lanes.implicitHeight + controls.implicitHeight
                                        + hint.implicitHeight + 3 * column.spacing + 2 * 22
    readonly property real naturalVideoHeight: Math.min(320, (implicitWidth - 2 * 22) / videoAspect)
    readonly property real videoHeight: height > 0
                                        ? Math.max(0, Math.min(naturalVideoHeight, height - fixedHeight - column.spacing))
                                        : naturalVideoHeight
    // Both lanes start their waveforms at the same place: the pills are as
    // wide as the wider title needs.
    readonly property real pillWidth: Math.max(42, Math.ceil(Math.max(originalTitle.advanceWidth,
                                                                       enhancedTitle.advanceWidth)) + 2 * 10)

    implicitWidth: 660
    implicitHeight: fixedHeight + (showsVideo ? naturalVideoHeight + column.spacing : 0)
    color: Theme.window
    focus: true

    // The keys act as soon as the view shows: it takes the focus, also
    // through the focus scopes (loaders, popups) that hold it.
    Component.onCompleted: {
        openPlayer()
        if (visible)
            forceActiveFocus()
    }
    Component.onDestruction: closePlayer()
    onItemChanged: reopenPlayer()
    onVisibleChanged: {
        if (visible) {
            openPlayer()
            forceActiveFocus()
        } else {
            closePlayer()
        }
    }

    Connections {
        target: root.item
        ignoreUnknownSignals: true
        function onOutputChanged() { root.reopenPlayer() }
    }

    Component {
        id: playerComponent
        ABPlayer {}
    }

    TextMetrics {
        id: originalTitle
        font.pixelSize: 11
        font.bold: true
        text: qsTr("Original")
    }
    TextMetrics {
        id: enhancedTitle
        font.pixelSize: 11
        font.bold: true
        text: qsTr("Enhanced")
    }

    SystemPalette {
        id: system
        colorGroup: SystemPalette.Active
    }

    // Every key of the view is taken, also while there is nothing to play.
    Keys.onPressed: (event) => {
        const commands = (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) !== 0
        // The letters as typed, lower case: Shift makes them other keys.
        const letter = !commands && (event.modifiers & Qt.ShiftModifier) === 0
        if (event.key === Qt.Key_Space && !commands) {
            if (player)
                player.toggle()
        } else if (event.key === Qt.Key_A && letter) {
            if (player)
                player.listeningToEnhanced = false
        } else if (event.key === Qt.Key_B && letter) {
            if (player)
                player.listeningToEnhanced = true
        } else if (event.key === Qt.Key_Escape) {
            dismiss()
        } else {
            return
        }
        event.accepted = true
    }

    // The cancel action of "Close", also when the keys go elsewhere.
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: root.visible
        onActivated: root.dismiss()
    }

    // Clicks on the view's background give the keys back to it.
    TapHandler {
        onTapped: root.forceActiveFocus()
    }

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: root.width - 2 * 22
        spacing: 16

        RowLayout {
            id: header
            objectName: "header"
            Layout.fillWidth: true

            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true

                Label {
                    objectName: "sourceName"
                    Layout.fillWidth: true
                    text: root.item ? root.item.fileName : ""
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                Label {
                    objectName: "resultName"
                    Layout.fillWidth: true
                    text: root.fileNameOf(root.output)
                    font.pixelSize: 11
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
            }

            Button {
                objectName: "closeButton"
                text: qsTr("Close")
                focusPolicy: Qt.NoFocus
                onClicked: root.dismiss()
            }
        }

        // The result's picture, on black bands where its proportions differ
        // from the frame's.
        Rectangle {
            id: videoFrame
            objectName: "videoFrame"
            visible: root.showsVideo && root.videoHeight > 0
            Layout.fillWidth: true
            Layout.preferredHeight: root.videoHeight
            readonly property real corner: 14
            color: "black"
            radius: corner

            Loader {
                active: root.showsVideo
                anchors.centerIn: parent
                width: Math.min(parent.width, parent.height * root.videoAspect)
                height: width / root.videoAspect
                sourceComponent: PlayerSurface {
                    objectName: "playerSurface"
                    player: root.player
                }
            }

            // Rounds the picture's corners where it reaches the frame's: a
            // border in the background colour whose inner edge is the
            // frame's rounded outline.
            Rectangle {
                x: -videoFrame.corner
                y: -videoFrame.corner
                width: parent.width + 2 * videoFrame.corner
                height: parent.height + 2 * videoFrame.corner
                radius: 2 * videoFrame.corner
                color: "transparent"
                border.width: videoFrame.corner
                border.color: root.color
            }
        }

        ColumnLayout {
            id: lanes
            objectName: "lanes"
            visible: root.player !== null
            Layout.fillWidth: true
            spacing: 8

            Lane {
                objectName: "originalLane"
                Layout.fillWidth: true
                title: qsTr("Original")
                enhancedLane: false
            }
            Lane {
                objectName: "enhancedLane"
                Layout.fillWidth: true
                title: qsTr("Enhanced")
                enhancedLane: true
            }
        }

        RowLayout {
            id: controls
            objectName: "controls"
            visible: root.player !== null
            Layout.fillWidth: true
            spacing: 14

            AbstractButton {
                id: playButton
                objectName: "playButton"
                readonly property bool playing: root.player !== null && root.player.isPlaying
                focusPolicy: Qt.NoFocus
                implicitWidth: 40
                implicitHeight: 40
                Layout.alignment: Qt.AlignVCenter
                Accessible.name: playing ? qsTr("Pause") : qsTr("Play")
                background: Rectangle {
                    radius: width / 2
                    color: Theme.accent
                }
                // The two symbols replace each other with a short fade and scale.
                contentItem: Item {
                    Repeater {
                        model: ["play.fill", "pause.fill"]
                        IconImage {
                            required property string modelData
                            required property int index
                            readonly property bool shown: (index === 1) === playButton.playing
                            anchors.centerIn: parent
                            source: "qrc:/icons/" + modelData + ".svg"
                            sourceSize: Qt.size(16, 16)
                            color: "white"
                            opacity: shown ? 1 : 0
                            scale: shown ? 1 : 0.5
                            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
                            Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
                        }
                    }
                }
                onClicked: root.player.toggle()
            }

            Label {
                id: timeText
                objectName: "timeText"
                Layout.alignment: Qt.AlignVCenter
                // As wide as the text with every digit a zero: the digits
                // of the desktop's fonts are all that wide, so nothing
                // beside the text moves while the time runs.
                Layout.preferredWidth: Math.ceil(timeWidth.advanceWidth) + 1
                text: root.player ? Format.duration(root.player.time) + " / " + Format.duration(root.player.duration) : ""
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Theme.secondary

                TextMetrics {
                    id: timeWidth
                    font: timeText.font
                    text: timeText.text.replace(/[0-9]/g, "0")
                }
            }

            TabBar {
                id: picker
                objectName: "picker"
                Layout.alignment: Qt.AlignVCenter
                focusPolicy: Qt.NoFocus
                currentIndex: root.player && root.player.listeningToEnhanced ? 1 : 0
                spacing: 0
                padding: 2
                background: Rectangle {
                    radius: 7
                    color: Theme.well
                }
                Segment {
                    objectName: "pickOriginal"
                    text: qsTr("A · Original")
                    onClicked: root.player.listeningToEnhanced = false
                }
                Segment {
                    objectName: "pickEnhanced"
                    text: qsTr("B · Enhanced")
                    onClicked: root.player.listeningToEnhanced = true
                }
            }

            Item {
                Layout.fillWidth: true
            }

            Button {
                objectName: "showButton"
                visible: root.output !== ""
                text: qsTr("Show in Folder")
                focusPolicy: Qt.NoFocus
                Layout.alignment: Qt.AlignVCenter
                onClicked: root.revealResult()
            }
        }

        Label {
            id: hint
            objectName: "hint"
            Layout.fillWidth: true
            text: qsTr("Space plays or pauses. A and B switch between the original and the enhanced version.")
            font.pixelSize: 11
            color: root.tertiary
            wrapMode: Text.Wrap
        }
    }

    // One choice of the A/B picker; the chosen one is raised on the track.
    component Segment: TabButton {
        id: segment
        width: implicitWidth
        focusPolicy: Qt.NoFocus
        leftPadding: 10
        rightPadding: 10
        topPadding: 3
        bottomPadding: 3
        contentItem: Text {
            text: segment.text
            font: segment.font
            color: system.windowText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 5
            color: segment.checked ? Theme.surface : "transparent"
            border.width: segment.checked ? 1 : 0
            border.color: Theme.border
        }
    }

    // One version's lane: the pill that makes it the one heard, and its
    // waveform with the shared playhead, which can be dragged.
    component Lane: Rectangle {
        id: lane

        property string title
        property bool enhancedLane: false
        readonly property bool active: root.player !== null && root.player.listeningToEnhanced === enhancedLane

        color: Theme.surface
        radius: 12
        border.width: 1
        border.color: Theme.border
        implicitHeight: laneRow.implicitHeight + 2 * 10

        RowLayout {
            id: laneRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 12

            AbstractButton {
                objectName: lane.objectName + "Pill"
                focusPolicy: Qt.NoFocus
                Layout.alignment: Qt.AlignVCenter
                leftPadding: 10
                rightPadding: 10
                topPadding: 0
                bottomPadding: 0
                implicitWidth: root.pillWidth
                implicitHeight: Math.max(24, implicitContentHeight)
                Accessible.name: lane.title
                contentItem: Text {
                    text: lane.title
                    font.pixelSize: 11
                    font.bold: true
                    color: lane.active ? "white" : Theme.secondary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: height / 2
                    color: lane.active ? Theme.accent : root.quaternary
                }
                onClicked: {
                    if (root.player)
                        root.player.listeningToEnhanced = lane.enhancedLane
                }
            }

            Item {
                id: area
                objectName: lane.objectName + "Area"
                Layout.fillWidth: true
                Layout.preferredHeight: 54
                // Time runs left to right in every language.
                LayoutMirroring.enabled: false
                LayoutMirroring.childrenInherit: true

                WaveformView {
                    objectName: lane.objectName + "Waveform"
                    anchors.fill: parent
                    peaks: root.item ? root.item.peaks : undefined
                    enhanced: lane.enhancedLane && root.item ? root.item.enhancedPeaks : undefined
                    progress: lane.enhancedLane ? 1.0 : 0
                    bars: 120
                    dimmed: false
                    opacity: lane.active ? 1 : 0.45
                }

                Rectangle {
                    objectName: lane.objectName + "Playhead"
                    width: 2
                    height: parent.height
                    x: root.player ? area.width * root.player.time / root.player.duration - 1 : -1
                    color: system.windowText
                }

                MouseArea {
                    anchors.fill: parent
                    preventStealing: true
                    onPressed: (mouse) => root.scrub(mouse.x, area.width)
                    onPositionChanged: (mouse) => root.scrub(mouse.x, area.width)
                }
            }
        }
    }
}
