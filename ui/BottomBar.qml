import QtQuick
import QtQuick.Layouts
import Pravik

// The strip under the card grid: the queue summed up in one line, where
// results are saved, and "Clear Finished" when there is something to clear.
Rectangle {
    id: bar
    objectName: "bottomBar"

    // The user's home folder, written as a tilde in the destination line.
    property string homeFolder: Format.homeFolder

    readonly property string summary: {
        const items = queue.items
        const count = items.length
        if (count < 1)
            return qsTr("No files yet")
        let total = 0
        for (const item of items) {
            const duration = item.info.duration
            if (duration !== undefined)
                total += duration
        }
        const parts = [qsTr("%n file(s)", "", count), qsTr("%1 total").arg(Format.duration(total))]
        const estimate = queue.remainingEstimate
        if ((queue.isRunning || queue.canStart) && estimate > 0)
            parts.push(Format.timeEstimate(estimate, true))
        if (queue.finishedCount > 0)
            parts.push(qsTr("Done: %1").arg(queue.finishedCount))
        return parts.join(" · ")
    }

    readonly property string destination: {
        const folder = queue.settings.destination
        if (folder)
            return qsTr("Saved to %1").arg(abbreviated(folder))
        return qsTr("Saved next to the originals, with “%1” added to the name").arg(queue.settings.suffix)
    }

    function abbreviated(path) {
        const home = homeFolder.replace(/\/+$/, "")
        if (home === "")
            return path
        if (path === home)
            return "~"
        if (path.startsWith(home + "/"))
            return "~" + path.slice(home.length)
        return path
    }

    SystemPalette {
        id: system
    }

    implicitHeight: 54
    implicitWidth: row.implicitWidth
    color: Theme.window

    // The divider along the top edge.
    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: Theme.border
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 14

        ColumnLayout {
            spacing: 2
            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.preferredWidth: implicitWidth
            Layout.maximumWidth: implicitWidth

            BottomBarRollingText {
                objectName: "summary"
                text: bar.summary
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: system.windowText
                Layout.fillWidth: true
            }

            Text {
                objectName: "destination"
                text: bar.destination
                font.pixelSize: 11
                color: Theme.secondary
                elide: Text.ElideMiddle
                maximumLineCount: 1
                textFormat: Text.PlainText
                Layout.fillWidth: true
            }
        }

        // The flexible space between the texts and the button.
        Item {
            Layout.fillWidth: true
            Layout.preferredWidth: 0
        }

        BottomBarClearButton {
            objectName: "clearFinishedButton"
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
