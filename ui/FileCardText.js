.pragma library

// Texts of a file card that do not depend on the queue: stage names, the
// ring's number, the percentage read out, and how the time a finished file
// took is shown.

function stageName(stage) {
    switch (stage) {
    case "loadingModel": return qsTr("Loading model")
    case "reading": return qsTr("Reading")
    case "enhancing": return qsTr("Enhancing")
    case "saving": return qsTr("Saving")
    }
    return ""
}

// The whole percent, cut toward zero, as plain digits: the ring's label is
// a number, not a localized percentage.
function percentText(progress) {
    if (!isFinite(progress))
        return "0"
    return String(Math.trunc(100 * progress))
}

// A share as a whole percentage in `locale`, for assistive technology.
function percentage(progress, locale) {
    const value = isFinite(progress) ? Math.round(100 * progress) : 0
    return Number(value).toLocaleString(locale, "f", 0) + locale.percent
}

function roundHalfAway(x) {
    return Math.sign(x) * Math.round(Math.abs(x))
}

// The seconds a finished file took, as its phrase shows them: whole, and
// never below one.
function elapsedSeconds(elapsed) {
    return Math.max(isFinite(elapsed) ? roundHalfAway(elapsed) : 0, 1)
}

// Seconds alone below a minute, else minutes and seconds.
function elapsedUnits(elapsed) {
    return elapsed < 60 ? "s" : "ms"
}
