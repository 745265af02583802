import QtQuick
import QtQuick.Shapes
import Pravik

// What the main area shows while the queue is empty: a large drop zone with
// a slowly travelling dashed border, the equalizer glyph, a few words on what
// the application does and a button that opens the file panel. The window
// itself takes the drop and tells the stage when a drag is over it.
Item {
    id: root

    // A drag carrying files is over the window.
    property bool isTargeted: false
    // Where the border's dash pattern starts, in pixels along the border.
    property real phase: 0
    // The border and the glyph stand still.
    property bool reduceMotion: false

    readonly property real availableWidth: Math.max(0, width - 2 * 48)
    readonly property real availableHeight: Math.max(0, height - 2 * 44)
    // Height of the column without the capability chips, and with them.
    readonly property real compactHeight: glyph.height + 26 + headline.implicitHeight + 8 + explanation.implicitHeight + 26
                                          + chooseButton.implicitHeight + 26 + formats.implicitHeight
    readonly property real fullHeight: compactHeight + 26 + capabilities.implicitHeight
    // The chips are shown only when the whole column fits.
    readonly property bool overview: fullHeight <= availableHeight

    readonly property color tertiary: Qt.rgba(system.text.r, system.text.g, system.text.b, 0.26)
    readonly property int easeDuration: 200

    SystemPalette {
        id: system
    }

    component HeadlineText: Text {
        anchors.horizontalCenter: parent.horizontalCenter
        font.pixelSize: 22
        font.weight: Font.DemiBold
        color: system.text
        Accessible.ignored: true

        Behavior on opacity {
            NumberAnimation { duration: root.easeDuration; easing.type: Easing.OutCubic }
        }
    }

    // The border travels two whole dash periods (9 on, 9 off) per loop, so
    // each restart continues the motion seamlessly.
    NumberAnimation {
        id: march
        objectName: "borderMotion"
        target: root
        property: "phase"
        from: 0
        to: -36
        duration: 2400
        loops: Animation.Infinite
    }

    // Each appearance starts the border afresh; the motion setting is read
    // only at that moment.
    function appear() {
        march.stop()
        phase = 0
        if (!reduceMotion)
            march.start()
    }

    Component.onCompleted: appear()
    onVisibleChanged: {
        if (visible) {
            appear()
        } else {
            march.stop()
            phase = 0
        }
    }

    Rectangle {
        id: zone
        objectName: "zone"
        anchors.fill: parent
        anchors.margins: 24
        radius: 24
        antialiasing: true
        color: root.isTargeted ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08) : Theme.surface

        Behavior on color {
            ColorAnimation { duration: root.easeDuration; easing.type: Easing.OutCubic }
        }
    }

    Shape {
        id: outline
        objectName: "outline"
        anchors.fill: zone

        ShapePath {
            id: dashes
            objectName: "dashes"

            // The stroke lies inside the zone's edge.
            readonly property real inset: strokeWidth / 2
            readonly property real left: inset
            readonly property real top: inset
            readonly property real right: outline.width - inset
            readonly property real bottom: outline.height - inset
            readonly property real corner: Math.max(0, 24 - inset)

            strokeWidth: root.isTargeted ? 2 : 1.5
            strokeColor: root.isTargeted ? Theme.accent : root.tertiary
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            // Dash lengths and offset count in stroke widths.
            dashPattern: [9 / strokeWidth, 9 / strokeWidth]
            dashOffset: root.phase / strokeWidth
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10

            Behavior on strokeWidth {
                NumberAnimation { duration: root.easeDuration; easing.type: Easing.OutCubic }
            }
            Behavior on strokeColor {
                ColorAnimation { duration: root.easeDuration; easing.type: Easing.OutCubic }
            }

            startX: dashes.left + dashes.corner
            startY: dashes.top
            PathLine { x: dashes.right - dashes.corner; y: dashes.top }
            PathArc { x: dashes.right; y: dashes.top + dashes.corner; radiusX: dashes.corner; radiusY: dashes.corner }
            PathLine { x: dashes.right; y: dashes.bottom - dashes.corner }
            PathArc { x: dashes.right - dashes.corner; y: dashes.bottom; radiusX: dashes.corner; radiusY: dashes.corner }
            PathLine { x: dashes.left + dashes.corner; y: dashes.bottom }
            PathArc { x: dashes.left; y: dashes.bottom - dashes.corner; radiusX: dashes.corner; radiusY: dashes.corner }
            PathLine { x: dashes.left; y: dashes.top + dashes.corner }
            PathArc { x: dashes.left + dashes.corner; y: dashes.top; radiusX: dashes.corner; radiusY: dashes.corner }
        }
    }

    Item {
        id: contentArea
        anchors.fill: parent
        anchors.leftMargin: 48
        anchors.rightMargin: 48
        anchors.topMargin: 44
        anchors.bottomMargin: 44

        Column {
            id: column
            objectName: "column"
            anchors.centerIn: parent
            spacing: 26

            EqualizerGlyph {
                id: glyph
                objectName: "glyph"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 132
                height: 72
                active: root.isTargeted
                reduceMotion: root.reduceMotion
            }

            Column {
                id: texts
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8

                // The old headline fades into the new one.
                Item {
                    id: headline
                    objectName: "headline"
                    readonly property string text: root.isTargeted ? releaseText.text : dropText.text

                    anchors.horizontalCenter: parent.horizontalCenter
                    implicitWidth: Math.max(releaseText.implicitWidth, dropText.implicitWidth)
                    implicitHeight: Math.max(releaseText.implicitHeight, dropText.implicitHeight)
                    width: Math.min(implicitWidth, root.availableWidth)
                    height: implicitHeight

                    Accessible.role: Accessible.Heading
                    Accessible.name: text

                    HeadlineText {
                        id: releaseText
                        objectName: "releaseText"
                        text: qsTr("Release to add to the queue")
                        opacity: root.isTargeted ? 1 : 0
                    }
                    HeadlineText {
                        id: dropText
                        objectName: "dropText"
                        text: qsTr("Drop audio or video here")
                        opacity: root.isTargeted ? 0 : 1
                    }
                }

                Text {
                    id: explanation
                    objectName: "explanation"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(600, root.availableWidth)
                    text: qsTr("Add several files or whole folders at once. Noise and reverb are removed, and the results are saved next to the originals.")
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 13
                    color: Theme.secondary
                }
            }

            DropStageButton {
                id: chooseButton
                objectName: "chooseFiles"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Choose Files…")
                icon.source: "qrc:/icons/folder.svg"
                Accessible.name: text
                onClicked: queue.addWithPanel()
            }

            Text {
                id: formats
                objectName: "formats"
                anchors.horizontalCenter: parent.horizontalCenter
                // Format names read the same in every language.
                text: "WAV · AIFF · FLAC · ALAC · MP3 · AAC/M4A · MP4 · MOV"
                font.pixelSize: 11
                font.weight: Font.Medium
                color: root.tertiary
            }

            Item {
                id: capabilities
                objectName: "capabilities"

                readonly property real chipWidth: Math.max(0, (width - 2 * 24) / 3)

                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.overview
                width: Math.min(720, root.availableWidth)
                implicitHeight: 10 + Math.max(repairs.implicitHeight, rates.implicitHeight, languages.implicitHeight)
                height: implicitHeight

                DropStageCapability {
                    id: repairs
                    objectName: "capabilityRepairs"
                    x: 0
                    y: 10
                    width: capabilities.chipWidth
                    symbol: "wand.and.sparkles"
                    title: qsTr("Repairs damaged speech")
                    text: qsTr("Noise, reverb, clipping, missing high frequencies, codec artifacts, dropouts from packet loss and low-quality microphones.")
                }
                DropStageCapability {
                    id: rates
                    objectName: "capabilityRates"
                    x: capabilities.chipWidth + 24
                    y: 10
                    width: capabilities.chipWidth
                    symbol: "waveform"
                    title: qsTr("Every common sample rate")
                    text: qsTr("Works natively at 8, 16, 22.05, 24, 32, 44.1 and 48 kHz.")
                }
                DropStageCapability {
                    id: languages
                    objectName: "capabilityLanguages"
                    x: 2 * (capabilities.chipWidth + 24)
                    y: 10
                    width: capabilities.chipWidth
                    symbol: "globe"
                    title: qsTr("Any language")
                    text: qsTr("Language-independent: speech in any language is enhanced just as well.")
                }
            }
        }
    }
}
