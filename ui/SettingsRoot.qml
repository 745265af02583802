import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pravik

// The settings window's content: a tab bar over the panes (one, "General"),
// the shown pane remembered among the stored values.
Item {
    id: settingsRoot
    objectName: "settingsRoot"
    // The application's preferences model (language, pane, formats).
    property QtObject prefs: null
    readonly property var panes: ["general"]
    readonly property int paneIndex: Math.max(0, panes.indexOf(prefs ? prefs.pane : "general"))
    readonly property string paneTitle: tabs.itemAt(paneIndex) ? tabs.itemAt(paneIndex).text : ""

    implicitWidth: 500
    implicitHeight: column.implicitHeight

    // Starts the view state afresh, as a newly opened window does.
    function reset() { generalPane.reset() }

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0

        // The pane buttons sit centred in a strip, as a settings tool bar.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: tabs.implicitHeight + 1
            color: Theme.surface

            TabBar {
                id: tabs
                objectName: "settingsTabs"
                anchors.horizontalCenter: parent.horizontalCenter
                currentIndex: settingsRoot.paneIndex

                TabButton {
                    objectName: "generalTab"
                    width: implicitWidth + 24
                    text: qsTr("General")
                    icon.source: "qrc:/icons/gearshape.svg"
                    icon.width: 20
                    icon.height: 20
                    display: AbstractButton.TextUnderIcon
                    onClicked: if (settingsRoot.prefs) settingsRoot.prefs.pane = "general"
                }
            }

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Theme.border
            }
        }

        StackLayout {
            Layout.fillWidth: true
            currentIndex: settingsRoot.paneIndex

            SettingsView {
                id: generalPane
                prefs: settingsRoot.prefs
            }
        }
    }
}
