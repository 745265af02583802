import QtQuick
import QtQuick.Controls.impl
import Pravik

// One of the drop stage's capability chips: an icon, a title and a short
// description, read out as one element. Laid out with anchors rather than a
// positioner so its height is known even while the chip row is hidden (the
// stage measures it to decide whether the row fits).
Item {
    id: root

    property string symbol
    property string title
    property string text

    implicitHeight: description.y + description.implicitHeight

    Accessible.role: Accessible.StaticText
    Accessible.name: title + ", " + text

    SystemPalette {
        id: system
    }

    Item {
        id: iconFrame
        width: parent.width
        height: 22

        IconImage {
            objectName: "capabilityIcon"
            anchors.verticalCenter: parent.verticalCenter
            source: root.symbol ? "qrc:/icons/" + root.symbol + ".svg" : ""
            sourceSize: Qt.size(20, 20)
            color: Theme.accent
            Accessible.ignored: true
        }
    }

    Text {
        id: heading
        objectName: "capabilityTitle"
        y: iconFrame.height + 6
        width: parent.width
        text: root.title
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: system.text
        Accessible.ignored: true
    }

    Text {
        id: description
        objectName: "capabilityText"
        y: heading.y + heading.implicitHeight + 6
        width: parent.width
        text: root.text
        wrapMode: Text.WordWrap
        font.pixelSize: 11
        color: Theme.secondary
        Accessible.ignored: true
    }
}
