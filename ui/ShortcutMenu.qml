import QtQuick
import QtQuick.Controls
import Pravik

// A menu whose entries show their shortcuts; it is as wide as its widest
// entry, so no entry is cut short.
Menu {
    id: menu
    delegate: MenuEntry {}
    width: {
        let widest = background ? background.implicitWidth - leftPadding - rightPadding : 0
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry)
                widest = Math.max(widest, entry.implicitWidth)
        }
        return widest + leftPadding + rightPadding
    }
}
