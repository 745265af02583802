import QtQuick
import QtQuick.Controls
import Pravik

// A single-choice list: `entries` are { text, value } objects, or
// { separator: true } for a dividing line; an entry with enabled: false
// is shown but cannot be chosen. Shows `current` and reports a choice
// through picked(); the list itself keeps no state.
ComboBox {
    id: picker
    property var entries: []
    property var current
    signal picked(var value)

    function indexOf(value) {
        return entries.findIndex(entry => !entry.separator && entry.value === value)
    }
    function isChoosable(index) {
        const entry = entries[index]
        return entry !== undefined && !entry.separator && entry.enabled !== false
    }
    function sync() { currentIndex = indexOf(current) }

    model: entries
    textRole: "text"
    valueRole: "value"
    implicitContentWidthPolicy: ComboBox.WidestText

    onCurrentChanged: sync()
    onEntriesChanged: sync()
    Component.onCompleted: sync()
    onActivated: (index) => {
        if (isChoosable(index))
            picked(entries[index].value)
        sync()
    }

    delegate: ItemDelegate {
        id: entry
        required property var modelData
        required property int index
        readonly property bool separator: modelData.separator === true

        objectName: picker.objectName + "Entry" + index
        width: ListView.view ? ListView.view.width : implicitWidth
        height: separator ? 9 : implicitHeight
        text: separator ? "" : modelData.text
        enabled: picker.isChoosable(index)
        highlighted: picker.highlightedIndex === index

        Rectangle {
            visible: entry.separator
            anchors.centerIn: parent
            width: parent.width - 16
            height: 1
            color: Theme.border
        }
    }
}
