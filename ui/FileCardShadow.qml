import QtQuick

// A soft drop shadow behind a rounded shape, made of a few stacked
// translucent outlines, so it draws the same with every scene graph back
// end (the software one has no shader effects). Fill the shape's bounds.
Item {
    id: shadow

    property real cornerRadius: 0
    // How far the shadow spreads beyond the shape.
    property real blur: 3
    property real offsetY: 1
    // Darkness where the layers overlap most.
    property real strength: 0.04

    readonly property int layers: 5

    Repeater {
        model: shadow.layers
        Rectangle {
            required property int index
            readonly property real spread: shadow.blur * (index + 1) / shadow.layers
            x: -spread
            y: shadow.offsetY - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.cornerRadius + spread
            color: "black"
            // Stacked, the layers sum to about `strength` in the middle and
            // fade toward the outer edge.
            opacity: 1 - Math.pow(1 - shadow.strength, 1 / shadow.layers)
        }
    }
}
