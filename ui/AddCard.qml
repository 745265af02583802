import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Shapes
import Pravik

// The last cell of the grid: a dashed outline that opens the file panel.
// The whole rectangle is the click target.
AbstractButton {
    id: root
    objectName: "addCard"

    readonly property bool hovering: hovered
    readonly property color tertiary: Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b,
                                              Theme.secondary.a * 0.5)
    readonly property color outline: hovering ? Theme.accent : tertiary

    implicitWidth: 220
    implicitHeight: Math.max(176, label.implicitHeight)
    hoverEnabled: true
    padding: 0
    text: qsTr("Add Files…")
    Accessible.name: text

    onClicked: queue.addWithPanel()

    background: Shape {
        id: outlineShape
        objectName: "addCardOutline"
        // The stroke lies inside the edge.
        readonly property real inset: 0.75
        readonly property real r: 16 - inset
        readonly property real far: width - inset
        readonly property real low: height - inset
        ShapePath {
            strokeColor: root.outline
            strokeWidth: 1.5
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            // In stroke widths: 6 on, 6 off.
            dashPattern: [4, 4]
            dashOffset: 0
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            Behavior on strokeColor { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }

            startX: outlineShape.inset + outlineShape.r
            startY: outlineShape.inset
            PathLine { x: outlineShape.far - outlineShape.r; y: outlineShape.inset }
            PathArc { x: outlineShape.far; y: outlineShape.inset + outlineShape.r; radiusX: outlineShape.r; radiusY: outlineShape.r }
            PathLine { x: outlineShape.far; y: outlineShape.low - outlineShape.r }
            PathArc { x: outlineShape.far - outlineShape.r; y: outlineShape.low; radiusX: outlineShape.r; radiusY: outlineShape.r }
            PathLine { x: outlineShape.inset + outlineShape.r; y: outlineShape.low }
            PathArc { x: outlineShape.inset; y: outlineShape.low - outlineShape.r; radiusX: outlineShape.r; radiusY: outlineShape.r }
            PathLine { x: outlineShape.inset; y: outlineShape.inset + outlineShape.r }
            PathArc { x: outlineShape.inset + outlineShape.r; y: outlineShape.inset; radiusX: outlineShape.r; radiusY: outlineShape.r }
        }
    }

    contentItem: Item {
        Column {
            id: label
            anchors.centerIn: parent
            spacing: 10
            IconImage {
                objectName: "addCardPlus"
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/icons/plus.svg"
                sourceSize: Qt.size(24, 24)
                color: root.hovering ? Theme.accent : Theme.secondary
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.OutCubic } }
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.text
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Theme.secondary
                Accessible.ignored: true
            }
        }
    }
}
