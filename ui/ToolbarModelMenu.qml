import QtQuick
import QtQuick.Controls
import Pravik

// The model menu: a button naming the current model that opens a
// single-choice list of the models. Choosing one stores it in the queue's
// settings at once, also while the queue runs (files that start later use
// it).
ToolButton {
    id: button
    objectName: "modelMenuButton"

    readonly property string model: queue.settings.model
    readonly property string tip: qsTr("The general model suits most recordings. “Keep Laughter” removes noise but keeps laughter.")
    // Whether the laughter weights are installed, looked up afresh whenever
    // the menu is about to show.
    property bool laughterAvailable: isAvailable("laughter")

    function isAvailable(name) {
        return typeof menus !== "undefined" && menus !== null && menus.isModelAvailable(name)
    }

    function choose(name) {
        if (name === "laughter" && !isAvailable(name))
            return
        queue.setSetting("model", name)
    }

    text: model === "laughter" ? qsTr("Keep Laughter") : qsTr("General Model")
    icon.source: "qrc:/icons/cpu.svg"
    icon.width: 16
    icon.height: 16
    icon.color: palette.buttonText
    display: AbstractButton.TextBesideIcon
    down: modelMenu.visible

    ToolTip.visible: hovered && !modelMenu.visible
    ToolTip.delay: 600
    ToolTip.text: tip

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: text
    Accessible.description: tip

    onClicked: modelMenu.visible ? modelMenu.close() : modelMenu.open()

    Menu {
        id: modelMenu
        objectName: "modelMenu"
        title: qsTr("Model")
        y: button.height

        onAboutToShow: button.laughterAvailable = button.isAvailable("laughter")

        // The entries appear directly in the menu, the current one checked.
        // A check mark follows the stored setting, never the click itself.
        MenuItem {
            objectName: "generalModelEntry"
            text: qsTr("General Model")
            checkable: true
            checked: button.model === "general"
            onTriggered: {
                button.choose("general")
                checked = Qt.binding(() => button.model === "general")
            }
        }
        MenuItem {
            objectName: "laughterModelEntry"
            text: qsTr("Keep Laughter")
            checkable: true
            enabled: button.laughterAvailable
            checked: button.model === "laughter"
            onTriggered: {
                button.choose("laughter")
                checked = Qt.binding(() => button.model === "laughter")
            }
        }
    }
}
