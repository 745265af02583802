import QtQuick
import QtQuick.Shapes
import Pravik

// Shown over a non-empty queue while files are dragged over the window; it
// never takes clicks or drops itself.
Item {
    id: overlay

    readonly property real radius: 20
    readonly property real lineWidth: 2

    Rectangle {
        anchors.fill: parent
        radius: overlay.radius
        color: Qt.rgba(Theme.window.r, Theme.window.g, Theme.window.b, 0.94)
    }

    // The dashed border lies inside the edge, so its path runs half a line
    // width in from it.
    Shape {
        id: border
        objectName: "dropOverlayBorder"
        anchors.fill: parent
        antialiasing: true

        readonly property real i: overlay.lineWidth / 2
        readonly property real r: overlay.radius - i
        readonly property real w: width
        readonly property real h: height

        ShapePath {
            strokeColor: Theme.accent
            strokeWidth: overlay.lineWidth
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            // In units of the line width: 9 on, 9 off.
            dashPattern: [4.5, 4.5]
            dashOffset: 0
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10

            startX: border.i + border.r
            startY: border.i
            PathLine { x: border.w - border.i - border.r; y: border.i }
            PathArc { x: border.w - border.i; y: border.i + border.r; radiusX: border.r; radiusY: border.r }
            PathLine { x: border.w - border.i; y: border.h - border.i - border.r }
            PathArc { x: border.w - border.i - border.r; y: border.h - border.i; radiusX: border.r; radiusY: border.r }
            PathLine { x: border.i + border.r; y: border.h - border.i }
            PathArc { x: border.i; y: border.h - border.i - border.r; radiusX: border.r; radiusY: border.r }
            PathLine { x: border.i; y: border.i + border.r }
            PathArc { x: border.i + border.r; y: border.i; radiusX: border.r; radiusY: border.r }
        }
    }

    SystemPalette { id: palette }

    Column {
        anchors.centerIn: parent
        spacing: 14

        EqualizerGlyph {
            objectName: "dropOverlayGlyph"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 96
            height: 52
            active: true
        }

        Text {
            objectName: "dropOverlayText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Release to add to the queue")
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: palette.windowText
        }
    }
}
