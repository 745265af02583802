import QtQuick
import QtQuick.Controls

// A file card's context menu. Entries that do not apply to the item's state
// are hidden and take no room.
Menu {
    id: menu
    objectName: "cardMenu"

    required property Item card
    readonly property bool hasResult: card.isDone && card.hasOutput

    component Entry: MenuItem {
        property bool shown: true
        visible: shown
        height: shown ? implicitHeight : 0
    }
    component Separator: MenuSeparator {
        property bool shown: true
        visible: shown
        height: shown ? implicitHeight : 0
    }

    Entry {
        objectName: "menuCompare"
        text: qsTr("Compare")
        shown: menu.hasResult
        onTriggered: menu.card.compare(menu.card.item)
    }
    Entry {
        objectName: "menuShowResult"
        text: qsTr("Show Result in Folder")
        shown: menu.hasResult
        onTriggered: menu.card.reveal(menu.card.item.output)
    }
    Entry {
        objectName: "menuOpenResult"
        text: qsTr("Open Result")
        shown: menu.hasResult
        onTriggered: menu.card.openFile(menu.card.item.output)
    }
    Separator {
        shown: menu.hasResult
    }
    Entry {
        objectName: "menuShowOriginal"
        text: qsTr("Show Original in Folder")
        onTriggered: menu.card.reveal(menu.card.item.url)
    }
    Entry {
        objectName: "menuProcessAgain"
        text: qsTr("Process Again")
        shown: menu.card.isDone || menu.card.isFailed
        onTriggered: menu.card.retryIfFinished()
    }
    Separator {
        shown: !menu.card.isProcessing
    }
    Entry {
        objectName: "menuRemove"
        text: qsTr("Remove")
        shown: !menu.card.isProcessing
        onTriggered: menu.card.removeUnlessProcessing()
    }
}
