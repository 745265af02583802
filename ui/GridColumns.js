.pragma library

// The card grid's columns: as many as fit at the narrowest card width with
// the gaps between them, then widened equally to fill the width, but never
// wider than a card looks good at.

const minimumWidth = 196
const maximumWidth = 250
const spacing = 16

function count(width) {
    return Math.max(1, Math.floor((width + spacing) / (minimumWidth + spacing)))
}

function columnWidth(width) {
    const n = count(width)
    return Math.max(0, Math.min((width - spacing * (n - 1)) / n, maximumWidth))
}

// The width the columns and the gaps between them take together.
function contentWidth(width) {
    const n = count(width)
    return n * columnWidth(width) + spacing * (n - 1)
}
