import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Pravik

// The "General" pane: the interface language and every processing setting
// the tool bar does not offer. Each change is stored by the queue at once
// and applies from the next file on.
Item {
    id: view
    objectName: "settingsView"
    // The application's preferences model; null where the program gives
    // none (the language section then offers only the system's choice).
    property QtObject prefs: null
    // The picked interface language; "" for the system's.
    property string language: ""

    readonly property var settings: queue.settings
    readonly property string destinationName: {
        const path = settings.destination
        if (!path)
            return qsTr("Next to the Original")
        const trimmed = path.replace(/\/+$/, "")
        return trimmed === "" ? "/" : trimmed.substring(trimmed.lastIndexOf("/") + 1)
    }

    function reset() { language = prefs ? prefs.chosen : "" }

    implicitWidth: form.implicitWidth + 40
    implicitHeight: form.implicitHeight + 40

    Component.onCompleted: reset()
    onPrefsChanged: reset()

    ColumnLayout {
        id: form
        anchors.fill: parent
        anchors.margins: 20
        spacing: 20

        SettingsSection {
            SettingsRow {
                objectName: "languageRow"
                label: qsTr("Language")
                divider: false
                SettingsPicker {
                    objectName: "languagePicker"
                    entries: {
                        const list = [{ text: qsTr("Same as System"), value: "" }, { separator: true }]
                        const codes = view.prefs ? view.prefs.languages : []
                        for (const code of codes)
                            list.push({ text: view.prefs.languageName(code), value: code })
                        return list
                    }
                    current: view.language
                    onPicked: (value) => {
                        view.language = value
                        if (view.prefs)
                            view.prefs.chosen = value
                    }
                }
            }
            SettingsRow {
                objectName: "restartRow"
                visible: view.prefs !== null && view.language !== view.prefs.atLaunch
                label: qsTr("Takes effect after Pravik restarts.")
                secondaryLabel: true
                Button {
                    objectName: "restartButton"
                    text: qsTr("Restart Now")
                    onClicked: view.prefs.restartNow()
                }
            }
        }

        SettingsSection {
            title: qsTr("Enhancement")
            SettingsRow {
                objectName: "strengthRow"
                label: qsTr("Strength")
                divider: false
                fills: true
                Slider {
                    objectName: "strengthSlider"
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: view.settings.strength
                    onMoved: queue.setSetting("strength", value)
                }
                Label {
                    objectName: "strengthText"
                    Layout.minimumWidth: 48
                    horizontalAlignment: Text.AlignRight
                    text: view.prefs ? view.prefs.percent(view.settings.strength)
                                     : Math.round(view.settings.strength * 100) + "%"
                }
            }
            SettingsRow {
                objectName: "stereoRow"
                label: qsTr("Stereo")
                SettingsPicker {
                    objectName: "stereoPicker"
                    entries: [
                        { text: qsTr("Automatic (identical channels processed once)"), value: "auto" },
                        { text: qsTr("Mix to mono (faster)"), value: "mono" }
                    ]
                    current: view.settings.stereo
                    onPicked: (value) => queue.setSetting("stereo", value)
                }
            }
        }

        SettingsSection {
            title: qsTr("Output")
            SettingsRow {
                objectName: "formatRow"
                label: qsTr("Format")
                subtitle: view.settings.format === "auto" ? qsTr("Lossless stays as is, lossy becomes AAC") : ""
                divider: false
                SettingsPicker {
                    objectName: "formatPicker"
                    entries: [
                        { text: qsTr("Automatic"), value: "auto" },
                        { separator: true },
                        { text: "WAV", value: "wav" },
                        { text: "AIFF", value: "aiff" },
                        { text: "FLAC", value: "flac" },
                        { text: qsTr("Apple Lossless (M4A)"), value: "alac" },
                        { text: qsTr("AAC (M4A)"), value: "aac" },
                        { text: "MP3", value: "mp3", enabled: view.prefs !== null && view.prefs.mp3Available }
                    ]
                    current: view.settings.format
                    onPicked: (value) => queue.setSetting("format", value)
                }
            }
            SettingsRow {
                objectName: "rateRow"
                label: qsTr("Sample Rate")
                SettingsPicker {
                    objectName: "ratePicker"
                    entries: [
                        { text: qsTr("Same as original"), value: "original" },
                        { text: qsTr("48 kHz (restore high frequencies)"), value: "bandwidthExtension" }
                    ]
                    current: view.settings.rate
                    onPicked: (value) => queue.setSetting("rate", value)
                }
            }
            SettingsRow {
                objectName: "destinationRow"
                label: qsTr("Save To")
                Button {
                    id: destinationButton
                    objectName: "destinationButton"
                    text: view.destinationName
                    // The title, then the chevron of a pop-up menu.
                    contentItem: RowLayout {
                        spacing: 6
                        Label {
                            text: destinationButton.text
                            font: destinationButton.font
                        }
                        IconImage {
                            source: "qrc:/icons/chevron.up.chevron.down.svg"
                            sourceSize: Qt.size(10, 10)
                            color: destinationButton.palette.buttonText
                        }
                    }
                    onClicked: destinationMenu.popup(destinationButton, 0, destinationButton.height)

                    Menu {
                        id: destinationMenu
                        objectName: "destinationMenu"
                        MenuItem {
                            objectName: "besideOriginalItem"
                            text: qsTr("Next to the Original")
                            onTriggered: queue.setSetting("destination", "")
                        }
                        MenuItem {
                            objectName: "chooseFolderItem"
                            text: qsTr("Choose Folder…")
                            onTriggered: queue.chooseFolder()
                        }
                    }
                }
            }
            SettingsRow {
                objectName: "suffixRow"
                label: qsTr("File Name Suffix")
                fills: true
                TextField {
                    objectName: "suffixField"
                    Layout.fillWidth: true
                    text: view.settings.suffix
                    onTextEdited: queue.setSetting("suffix", text)
                }
            }
        }

        SettingsSection {
            SettingsRow {
                divider: false
                fills: true
                Label {
                    objectName: "videoNote"
                    Layout.fillWidth: true
                    text: qsTr("Videos only get a new soundtrack: the picture is copied as is, without re-encoding. Changes apply from the next file on.")
                    wrapMode: Text.Wrap
                    color: Theme.secondary
                    font.pixelSize: 10
                }
            }
        }
    }
}
