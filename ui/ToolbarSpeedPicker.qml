import QtQuick
import QtQuick.Controls
import Pravik

// The speed picker: a segmented control over the stored speed. A segment
// shows the stored value, not its own click, so the queue stays the only
// state.
Row {
    id: picker
    objectName: "speedPicker"
    spacing: -1

    readonly property string speed: queue.settings.speed

    Accessible.role: Accessible.PageTabList
    Accessible.name: qsTr("Speed")

    ToolbarSpeedSegment {
        objectName: "speedFast"
        value: "fast"
        text: qsTr("Fast")
        tip: qsTr("10-second segments: about 1.7× faster on long files.")
        checked: picker.speed === value
    }

    ToolbarSpeedSegment {
        objectName: "speedHighQuality"
        value: "standard"
        text: qsTr("High Quality")
        tip: qsTr("5-second segments overlapping by half, like the official chunked inference.")
        checked: picker.speed === value
    }
}
