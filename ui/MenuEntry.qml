import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pravik

// A menu entry that shows its action's shortcut at the trailing edge, the
// way desktop menus on Linux do ("Ctrl+O").
MenuItem {
    id: entry
    objectName: action && action.objectName !== "" ? action.objectName + "Entry" : ""

    readonly property string shortcutText: action ? Format.shortcut(action.shortcut) : ""
    readonly property color textColor: highlighted ? palette.highlightedText : palette.windowText

    contentItem: RowLayout {
        spacing: 0
        opacity: entry.enabled ? 1 : 0.5

        // Room for the check mark of a choice and the arrow of a submenu.
        Item {
            implicitWidth: entry.checkable && entry.indicator ? entry.indicator.width + entry.spacing : 0
        }
        Text {
            Layout.fillWidth: true
            text: entry.text
            font: entry.font
            color: entry.textColor
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        Text {
            objectName: "shortcut"
            visible: text !== ""
            Layout.leftMargin: 28
            text: entry.shortcutText
            font: entry.font
            color: entry.textColor
            opacity: 0.7
            verticalAlignment: Text.AlignVCenter
        }
        Item {
            implicitWidth: entry.subMenu && entry.arrow ? entry.arrow.width + entry.spacing : 0
        }
    }
}
