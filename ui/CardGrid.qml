import QtQuick
import QtQuick.Controls
import Pravik
import "GridColumns.js" as GridColumns

// The scrolling grid of the queue's cards and, last, the add card. Cards are
// built only as they scroll into view. The grid takes the keyboard focus
// for Delete, Select All and Space, and a click on its empty background
// clears the selection.
GridView {
    id: grid
    objectName: "cardGrid"

    readonly property real horizontalPadding: 22
    readonly property real verticalPadding: 18
    readonly property real spacing: 16
    readonly property real availableWidth: Math.max(0, width - 2 * horizontalPadding)
    readonly property int columns: GridColumns.count(availableWidth)
    readonly property real columnWidth: GridColumns.columnWidth(availableWidth)
    // Where the first column starts: the columns stand centred in the padded width.
    readonly property real columnsX: horizontalPadding + (availableWidth - GridColumns.contentWidth(availableWidth)) / 2
    // Every row is as high as the tallest card built so far, and at least
    // as high as the add card wants to be.
    property real rowHeight: 176
    // The modifier keys held when a card was last pressed; a card's select
    // signal carries none.
    property int pressModifiers: Qt.NoModifier

    // Each cell is a column wide plus the gap after it, so the view lays out
    // exactly `columns` columns across its full width.
    cellWidth: columnWidth + spacing
    cellHeight: rowHeight + spacing
    topMargin: verticalPadding
    bottomMargin: verticalPadding - spacing
    clip: true
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds
    keyNavigationEnabled: false
    currentIndex: -1
    activeFocusOnTab: true

    ScrollBar.vertical: ScrollBar {
        objectName: "cardGridScrollBar"
        policy: ScrollBar.AsNeeded
    }

    // A mirror of the queue's item list, kept in step entry by entry so that
    // cards enter, leave and move with their own animations instead of the
    // whole grid being rebuilt on every change.
    model: ListModel {
        id: cells
    }

    // Stands in for an item in the add card's entry, so that the entry role
    // holds objects from the first row on.
    QtObject {
        id: noItem
    }

    Component.onCompleted: follow()

    Connections {
        target: queue
        function onItemsChanged() { grid.follow() }
    }

    function follow() {
        const items = queue.items
        const wanted = []
        for (let i = 0; i < items.length; ++i)
            wanted.push(items[i])
        // The add card stays last; everything before it is a queued item.
        if (cells.count === 0)
            cells.append({ kind: "add", entry: noItem })
        for (let row = cells.count - 2; row >= 0; --row) {
            if (wanted.indexOf(cells.get(row).entry) < 0)
                cells.remove(row)
        }
        for (let i = 0; i < wanted.length; ++i) {
            if (cells.get(i).entry === wanted[i])
                continue
            let found = -1
            for (let row = i + 1; row < cells.count - 1; ++row) {
                if (cells.get(row).entry === wanted[i]) {
                    found = row
                    break
                }
            }
            if (found >= 0)
                cells.move(found, i, 1)
            else
                cells.insert(i, { kind: "file", entry: wanted[i] })
        }
    }

    function selectCard(item) {
        queue.select(item, pressModifiers)
        pressModifiers = Qt.NoModifier
        forceActiveFocus()
    }

    function selectAll() { queue.selectAll() }

    function clearSelection() { queue.clearSelection() }

    // Whether a point in the view's coordinates lies on a card.
    function cardAt(x, y) {
        const cell = itemAt(x + contentX, y + contentY)
        return cell !== null && cell.holdsCard(mapToItem(cell, x, y))
    }

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Delete || event.key === Qt.Key_Backspace) {
            // Items being processed stay, still selected.
            queue.removeSelected()
            event.accepted = true
        } else if (event.matches(StandardKey.SelectAll)) {
            selectAll()
            event.accepted = true
        } else if (event.key === Qt.Key_Space && event.modifiers === Qt.NoModifier) {
            const result = queue.selectedResult
            if (result)
                queue.comparing = result
            event.accepted = result !== null
        }
    }

    TapHandler {
        objectName: "cardGridBackground"
        onTapped: (point) => {
            if (grid.cardAt(point.position.x, point.position.y))
                return
            grid.clearSelection()
            grid.forceActiveFocus()
        }
    }

    displaced: Transition {
        NumberAnimation { properties: "x,y"; duration: 400; easing.type: Easing.OutCubic }
    }
    move: Transition {
        NumberAnimation { properties: "x,y"; duration: 400; easing.type: Easing.OutCubic }
    }

    delegate: Item {
        id: cell

        required property string kind
        required property var entry
        // 0 while a card is entering or has left, 1 while it is shown.
        property real appearance: 1

        width: grid.cellWidth
        height: grid.cellHeight

        // Cards fade and grow in as they join and shrink away as they leave;
        // the cell runs these itself so that they finish even when the grid
        // is hidden at the time.
        GridView.onAdd: entering.start()
        GridView.onRemove: leaving.start()

        NumberAnimation {
            id: entering
            target: cell
            property: "appearance"
            from: 0
            to: 1
            duration: 400
            easing.type: Easing.OutCubic
        }

        SequentialAnimation {
            id: leaving
            PropertyAction { target: cell; property: "GridView.delayRemove"; value: true }
            NumberAnimation { target: cell; property: "appearance"; to: 0; duration: 400; easing.type: Easing.OutCubic }
            PropertyAction { target: cell; property: "GridView.delayRemove"; value: false }
        }

        function holdsCard(point) {
            return loader.contains(mapToItem(loader, point.x, point.y))
        }

        Loader {
            id: loader
            x: grid.columnsX
            y: (grid.rowHeight - height) / 2
            width: grid.columnWidth
            opacity: cell.appearance
            scale: 0.85 + 0.15 * cell.appearance
            sourceComponent: cell.kind === "add" ? addCard : fileCard
        }

        // Notes the modifier keys of a press and lets the press go on to the
        // card, which decides what a click means.
        MouseArea {
            anchors.fill: loader
            acceptedButtons: Qt.LeftButton
            onPressed: (mouse) => {
                grid.pressModifiers = mouse.modifiers
                mouse.accepted = false
            }
        }

        Component {
            id: fileCard
            FileCard {
                objectName: "fileCard"
                item: cell.entry
                isSelected: { queue.selection; return queue.isSelected(cell.entry) }
                onSelect: grid.selectCard(cell.entry)
                onCompare: (item) => queue.comparing = item
                onImplicitHeightChanged: grid.rowHeight = Math.max(grid.rowHeight, implicitHeight)
                Component.onCompleted: grid.rowHeight = Math.max(grid.rowHeight, implicitHeight)
            }
        }

        Component {
            id: addCard
            // As high as it asks to be, centred in its row like the cards.
            AddCard {
                objectName: "addCard"
            }
        }
    }
}
