import QtQuick
import QtMultimedia
import Pravik

// The picture of one of an ABPlayer's two players, kept in proportion and
// centred; whatever it does not cover stays transparent.
VideoOutput {
    id: surface

    property ABPlayer player: null
    // The result player (true) or the source player.
    property bool enhanced: true

    // The player the picture is attached to, so it can be let go of even
    // after `player` has moved on.
    property ABPlayer attached: null

    fillMode: VideoOutput.PreserveAspectFit

    function attach() {
        if (attached === player)
            return
        if (attached)
            attached.attachVideo(null, enhanced)
        attached = player
        if (attached)
            attached.attachVideo(surface, enhanced)
    }

    onPlayerChanged: attach()
    Component.onCompleted: attach()
    Component.onDestruction: {
        if (attached)
            attached.attachVideo(null, enhanced)
    }
}
