import QtQuick
import Pravik

// The main window's content.
Item {
    id: content
}
