import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pravik

// The main window's tool bar: how files are enhanced (model and speed),
// then the button that starts or stops the queue. Everything it shows is
// read from the queue; it keeps no state of its own.
ToolBar {
    id: toolbar
    objectName: "toolbar"
    leftPadding: 10
    rightPadding: 10
    topPadding: 6
    bottomPadding: 6

    RowLayout {
        anchors.fill: parent
        spacing: 8

        // The primary-action group sits at the leading edge; the run button
        // follows it directly, as there is no flexible spacer on this form.
        RowLayout {
            spacing: 8
            ToolbarModelMenu {}
            ToolbarSpeedPicker {}
        }

        ToolbarRunButton {}

        Item {
            Layout.fillWidth: true
        }
    }
}
