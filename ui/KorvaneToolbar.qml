import QtQuick
import Pravik

Item {
    id: root
}
