<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>AddCard</name>
    <message>
        <location filename="../../ui/AddCard.qml" line="22"/>
        <source>Add Files…</source>
        <translation>Dateien hinzufügen …</translation>
    </message>
</context>
<context>
    <name>BottomBar</name>
    <message>
        <location filename="../../ui/BottomBar.qml" line="18"/>
        <source>No files yet</source>
        <translation>Noch keine Dateien</translation>
    </message>
    <message numerus="yes">
        <location filename="../../ui/BottomBar.qml" line="25"/>
        <source>%n file(s)</source>
        <translation>
            <numerusform>%n Datei</numerusform>
            <numerusform>%n Dateien</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../../ui/BottomBar.qml" line="25"/>
        <source>%1 total</source>
        <translation>%1 insgesamt</translation>
    </message>
    <message>
        <location filename="../../ui/BottomBar.qml" line="30"/>
        <source>Done: %1</source>
        <translation>Fertig: %1</translation>
    </message>
    <message>
        <location filename="../../ui/BottomBar.qml" line="37"/>
        <source>Saved to %1</source>
        <translation>Gesichert in %1</translation>
    </message>
    <message>
        <location filename="../../ui/BottomBar.qml" line="38"/>
        <source>Saved next to the originals, with “%1” added to the name</source>
        <translation>Neben den Originalen gesichert, mit „%1“ im Namen</translation>
    </message>
</context>
<context>
    <name>BottomBarClearButton</name>
    <message>
        <location filename="../../ui/BottomBarClearButton.qml" line="16"/>
        <source>Clear Finished</source>
        <translation>Fertige entfernen</translation>
    </message>
</context>
<context>
    <name>CompareView</name>
    <message>
        <location filename="../../ui/CompareView.qml" line="183"/>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../../ui/CompareView.qml" line="236"/>
        <source>Original</source>
        <translation>Original</translation>
    </message>
    <message>
        <location filename="../../ui/CompareView.qml" line="242"/>
        <source>Enhanced</source>
        <translation>Verbessert</translation>
    </message>
    <message>
        <location filename="../../ui/CompareView.qml" line="261"/>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <location filename="../../ui/CompareView.qml" line="261"/>
        <source>Play</source>
        <translation>Wiedergeben</translation>
    </message>
    <message>
        <location filename="../../ui/CompareView.qml" line="311"/>
        <source>A · Original</source>
        <translation>A · Original</translation>
    </message>
    <message>
        <location filename="../../ui/CompareView.qml" line="316"/>
        <source>B · Enhanced</source>
        <translation>B · Verbessert</translation>
    </message>
    <message>
        <location filename="../../ui/CompareView.qml" line="328"/>
        <source>Show in Folder</source>
        <translation>Im Ordner zeigen</translation>
    </message>
    <message>
        <location filename="../../ui/CompareView.qml" line="338"/>
        <source>Space plays or pauses. A and B switch between the original and the enhanced version.</source>
        <translation>Die Leertaste startet oder pausiert die Wiedergabe. A und B wechseln zwischen dem Original und der verbesserten Fassung.</translation>
    </message>
</context>
<context>
    <name>DropOverlay</name>
    <message>
        <location filename="../../ui/DropOverlay.qml" line="74"/>
        <source>Release to add to the queue</source>
        <translation>Loslassen, um zur Warteliste hinzuzufügen</translation>
    </message>
</context>
<context>
    <name>DropStage</name>
    <message>
        <location filename="../../ui/DropStage.qml" line="188"/>
        <source>Release to add to the queue</source>
        <translation>Loslassen, um zur Warteliste hinzuzufügen</translation>
    </message>
    <message>
        <location filename="../../ui/DropStage.qml" line="194"/>
        <source>Drop audio or video here</source>
        <translation>Audio oder Video hierher ziehen</translation>
    </message>
    <message>
        <location filename="../../ui/DropStage.qml" line="204"/>
        <source>Add several files or whole folders at once. Noise and reverb are removed, and the results are saved next to the originals.</source>
        <translation>Füge mehrere Dateien oder ganze Ordner auf einmal hinzu. Rauschen und Hall werden entfernt, und die Ergebnisse werden neben den Originalen gesichert.</translation>
    </message>
    <message>
        <location filename="../../ui/DropStage.qml" line="216"/>
        <source>Choose Files…</source>
        <translation>Dateien auswählen …</translation>
    </message>
    <message>
        <location filename="../../ui/DropStage.qml" line="252"/>
        <source>Repairs damaged speech</source>
        <translation>Repariert beschädigte Sprache</translation>
    </message>
    <message>
        <location filename="../../ui/DropStage.qml" line="253"/>
        <source>Noise, reverb, clipping, missing high frequencies, codec artifacts, dropouts from packet loss and low-quality microphones.</source>
        <translation>Rauschen, Hall, Übersteuerung, fehlende Höhen, Codec-Artefakte, Aussetzer durch Paketverlust und minderwertige Mikrofone.</translation>
    </message>
    <message>
        <location filename="../../ui/DropStage.qml" line="262"/>
        <source>Every common sample rate</source>
        <translation>Jede gängige Abtastrate</translation>
    </message>
    <message>
        <location filename="../../ui/DropStage.qml" line="263"/>
        <source>Works natively at 8, 16, 22.05, 24, 32, 44.1 and 48 kHz.</source>
        <translation>Arbeitet direkt mit 8, 16, 22,05, 24, 32, 44,1 und 48 kHz.</translation>
    </message>
    <message>
        <location filename="../../ui/DropStage.qml" line="272"/>
        <source>Any language</source>
        <translation>Jede Sprache</translation>
    </message>
    <message>
        <location filename="../../ui/DropStage.qml" line="273"/>
        <source>Language-independent: speech in any language is enhanced just as well.</source>
        <translation>Unabhängig von der Sprache: Aufnahmen in jeder Sprache werden gleich gut verbessert.</translation>
    </message>
</context>
<context>
    <name>FileCard</name>
    <message>
        <location filename="../../ui/FileCard.qml" line="40"/>
        <source>Reading…</source>
        <translation>Wird gelesen …</translation>
    </message>
    <message>
        <location filename="../../ui/FileCard.qml" line="54"/>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <location filename="../../ui/FileCard.qml" line="58"/>
        <source>Took </source>
        <translation>Dauer: </translation>
    </message>
    <message>
        <location filename="../../ui/FileCard.qml" line="74"/>
        <source>Double-click to compare: </source>
        <translation>Zum Vergleichen doppelklicken: </translation>
    </message>
    <message>
        <location filename="../../ui/FileCard.qml" line="303"/>
        <source>Remove from queue</source>
        <translation>Aus der Warteliste entfernen</translation>
    </message>
</context>
<context>
    <name>FileCardMenu</name>
    <message>
        <location filename="../../ui/FileCardMenu.qml" line="26"/>
        <source>Compare</source>
        <translation>Vergleichen</translation>
    </message>
    <message>
        <location filename="../../ui/FileCardMenu.qml" line="32"/>
        <source>Show Result in Folder</source>
        <translation>Ergebnis im Ordner zeigen</translation>
    </message>
    <message>
        <location filename="../../ui/FileCardMenu.qml" line="38"/>
        <source>Open Result</source>
        <translation>Ergebnis öffnen</translation>
    </message>
    <message>
        <location filename="../../ui/FileCardMenu.qml" line="47"/>
        <source>Show Original in Folder</source>
        <translation>Original im Ordner zeigen</translation>
    </message>
    <message>
        <location filename="../../ui/FileCardMenu.qml" line="52"/>
        <source>Process Again</source>
        <translation>Erneut verarbeiten</translation>
    </message>
    <message>
        <location filename="../../ui/FileCardMenu.qml" line="61"/>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
</context>
<context>
    <name>FileCardStatus</name>
    <message>
        <location filename="../../ui/FileCardStatus.qml" line="133"/>
        <source>Compare</source>
        <translation>Vergleichen</translation>
    </message>
</context>
<context>
    <name>FileCardText</name>
    <message>
        <location filename="../../ui/FileCardText.js" line="9"/>
        <source>Loading model</source>
        <translation>Modell wird geladen</translation>
    </message>
    <message>
        <location filename="../../ui/FileCardText.js" line="10"/>
        <source>Reading</source>
        <translation>Wird gelesen</translation>
    </message>
    <message>
        <location filename="../../ui/FileCardText.js" line="11"/>
        <source>Enhancing</source>
        <translation>Wird verbessert</translation>
    </message>
    <message>
        <location filename="../../ui/FileCardText.js" line="12"/>
        <source>Saving</source>
        <translation>Wird gesichert</translation>
    </message>
</context>
<context>
    <name>FolderAccess</name>
    <message>
        <location filename="../../app/FolderAccess.cpp" line="106"/>
        <source>Allow</source>
        <translation>Erlauben</translation>
    </message>
    <message>
        <location filename="../../app/FolderAccess.cpp" line="107"/>
        <source>Pravik needs your permission to save enhanced files in “%1”.</source>
        <translation>Pravik benötigt deine Erlaubnis, um verbesserte Dateien in „%1“ zu sichern.</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <location filename="../../ui/Main.qml" line="10"/>
        <source>Pravik</source>
        <translation>Pravik</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="20"/>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="22"/>
        <source>Add Files…</source>
        <translation>Dateien hinzufügen …</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="28"/>
        <source>Compare</source>
        <translation>Vergleichen</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="34"/>
        <source>Show Result in Folder</source>
        <translation>Ergebnis im Ordner zeigen</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="40"/>
        <source>Show Original in Folder</source>
        <translation>Original im Ordner zeigen</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="47"/>
        <source>Process Again</source>
        <translation>Erneut verarbeiten</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="52"/>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="59"/>
        <source>Preferences…</source>
        <translation>Einstellungen …</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="65"/>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="71"/>
        <source>&amp;Process</source>
        <translation>&amp;Verarbeiten</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="73"/>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="79"/>
        <source>Stop</source>
        <translation>Stoppen</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="86"/>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="88"/>
        <source>General Model</source>
        <translation>Allgemeines Modell</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="94"/>
        <source>Keep Laughter</source>
        <translation>Lachen behalten</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="102"/>
        <source>Speed</source>
        <translation>Geschwindigkeit</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="104"/>
        <source>Fast</source>
        <translation>Schnell</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="110"/>
        <source>High Quality</source>
        <translation>Hohe Qualität</translation>
    </message>
    <message>
        <location filename="../../ui/Main.qml" line="118"/>
        <source>Clear Finished</source>
        <translation>Fertige entfernen</translation>
    </message>
</context>
<context>
    <name>SettingsRoot</name>
    <message>
        <location filename="../../ui/SettingsRoot.qml" line="43"/>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <location filename="../../ui/SettingsView.qml" line="23"/>
        <location filename="../../ui/SettingsView.qml" line="178"/>
        <source>Next to the Original</source>
        <translation>Neben dem Original</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="45"/>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="50"/>
        <source>Same as System</source>
        <translation>Wie System</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="67"/>
        <source>Takes effect after Pravik restarts.</source>
        <translation>Wird nach einem Neustart von Pravik wirksam.</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="71"/>
        <source>Restart Now</source>
        <translation>Jetzt neu starten</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="78"/>
        <source>Enhancement</source>
        <translation>Verbesserung</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="81"/>
        <source>Strength</source>
        <translation>Stärke</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="102"/>
        <source>Stereo</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="106"/>
        <source>Automatic (identical channels processed once)</source>
        <translation>Automatisch (gleiche Kanäle nur einmal verarbeiten)</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="107"/>
        <source>Mix to mono (faster)</source>
        <translation>Zu Mono mischen (schneller)</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="116"/>
        <source>Output</source>
        <translation>Ausgabe</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="119"/>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="120"/>
        <source>Lossless stays as is, lossy becomes AAC</source>
        <translation>Verlustfreies bleibt, wie es ist, Verlustbehaftetes wird AAC</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="125"/>
        <source>Automatic</source>
        <translation>Automatisch</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="130"/>
        <source>Apple Lossless (M4A)</source>
        <translation>Apple Lossless (M4A)</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="131"/>
        <source>AAC (M4A)</source>
        <translation>AAC (M4A)</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="140"/>
        <source>Sample Rate</source>
        <translation>Abtastrate</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="144"/>
        <source>Same as original</source>
        <translation>Wie das Original</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="145"/>
        <source>48 kHz (restore high frequencies)</source>
        <translation>48 kHz (Höhen wiederherstellen)</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="153"/>
        <source>Save To</source>
        <translation>Sichern in</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="183"/>
        <source>Choose Folder…</source>
        <translation>Ordner auswählen …</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="191"/>
        <source>File Name Suffix</source>
        <translation>Namenszusatz</translation>
    </message>
    <message>
        <location filename="../../ui/SettingsView.qml" line="209"/>
        <source>Videos only get a new soundtrack: the picture is copied as is, without re-encoding. Changes apply from the next file on.</source>
        <translation>Videos erhalten nur eine neue Tonspur: Das Bild wird unverändert kopiert, ohne neu codiert zu werden. Änderungen gelten ab der nächsten Datei.</translation>
    </message>
</context>
<context>
    <name>ToolbarModelMenu</name>
    <message>
        <location filename="../../ui/ToolbarModelMenu.qml" line="14"/>
        <source>The general model suits most recordings. “Keep Laughter” removes noise but keeps laughter.</source>
        <translation>Das allgemeine Modell eignet sich für die meisten Aufnahmen. „Lachen behalten“ entfernt Rauschen, lässt Lachen aber stehen.</translation>
    </message>
    <message>
        <location filename="../../ui/ToolbarModelMenu.qml" line="29"/>
        <location filename="../../ui/ToolbarModelMenu.qml" line="69"/>
        <source>Keep Laughter</source>
        <translation>Lachen behalten</translation>
    </message>
    <message>
        <location filename="../../ui/ToolbarModelMenu.qml" line="29"/>
        <location filename="../../ui/ToolbarModelMenu.qml" line="59"/>
        <source>General Model</source>
        <translation>Allgemeines Modell</translation>
    </message>
    <message>
        <location filename="../../ui/ToolbarModelMenu.qml" line="50"/>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
</context>
<context>
    <name>ToolbarRunButton</name>
    <message>
        <location filename="../../ui/ToolbarRunButton.qml" line="22"/>
        <source>The file in progress won’t be saved. Finished files are not affected.</source>
        <translation>Die gerade bearbeitete Datei wird nicht gesichert. Fertige Dateien sind nicht betroffen.</translation>
    </message>
    <message>
        <location filename="../../ui/ToolbarRunButton.qml" line="24"/>
        <source>Stop</source>
        <translation>Stoppen</translation>
    </message>
    <message>
        <location filename="../../ui/ToolbarRunButton.qml" line="46"/>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
</context>
<context>
    <name>ToolbarSpeedPicker</name>
    <message>
        <location filename="../../ui/ToolbarSpeedPicker.qml" line="16"/>
        <source>Speed</source>
        <translation>Geschwindigkeit</translation>
    </message>
    <message>
        <location filename="../../ui/ToolbarSpeedPicker.qml" line="21"/>
        <source>Fast</source>
        <translation>Schnell</translation>
    </message>
    <message>
        <location filename="../../ui/ToolbarSpeedPicker.qml" line="22"/>
        <source>10-second segments: about 1.7× faster on long files.</source>
        <translation>Abschnitte von 10 Sekunden: bei langen Dateien etwa 1,7× schneller.</translation>
    </message>
    <message>
        <location filename="../../ui/ToolbarSpeedPicker.qml" line="29"/>
        <source>High Quality</source>
        <translation>Hohe Qualität</translation>
    </message>
    <message>
        <location filename="../../ui/ToolbarSpeedPicker.qml" line="30"/>
        <source>5-second segments overlapping by half, like the official chunked inference.</source>
        <translation>Abschnitte von 5 Sekunden, die sich zur Hälfte überlappen, wie bei der offiziellen abschnittsweisen Inferenz.</translation>
    </message>
</context>
<context>
    <name>pravik::AppDelegate</name>
    <message>
        <location filename="../../app/AppDelegate.cpp" line="46"/>
        <source>Files are still being processed. Quit anyway?</source>
        <translation>Es werden noch Dateien verarbeitet. Trotzdem beenden?</translation>
    </message>
    <message>
        <location filename="../../app/AppDelegate.cpp" line="47"/>
        <source>The file in progress won’t be saved. Finished files are not affected.</source>
        <translation>Die gerade bearbeitete Datei wird nicht gesichert. Fertige Dateien sind nicht betroffen.</translation>
    </message>
    <message>
        <location filename="../../app/AppDelegate.cpp" line="48"/>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <location filename="../../app/AppDelegate.cpp" line="49"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>pravik::BrowserImport</name>
    <message>
        <location filename="../../app/BrowserImport.cpp" line="183"/>
        <source>Open files saved in “%1”?</source>
        <translation>In „%1“ gesicherte Dateien öffnen?</translation>
    </message>
    <message>
        <location filename="../../app/BrowserImport.cpp" line="184"/>
        <source>Your browser saved media for Pravik in this folder. Allow this only if it’s your browser’s download folder.</source>
        <translation>Dein Browser hat in diesem Ordner Medien für Pravik gesichert. Erlaube das nur, wenn es der Download-Ordner deines Browsers ist.</translation>
    </message>
    <message>
        <location filename="../../app/BrowserImport.cpp" line="186"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../../app/BrowserImport.cpp" line="187"/>
        <location filename="../../app/BrowserImport.cpp" line="202"/>
        <source>Allow</source>
        <translation>Erlauben</translation>
    </message>
    <message>
        <location filename="../../app/BrowserImport.cpp" line="204"/>
        <source>Pravik needs your permission to open files your browser saves in “%1”.</source>
        <translation>Pravik benötigt deine Erlaubnis, um Dateien zu öffnen, die dein Browser in „%1“ sichert.</translation>
    </message>
</context>
<context>
    <name>pravik::PreferencesModel</name>
    <message>
        <location filename="../../app/PreferencesModel.cpp" line="51"/>
        <source>%1%</source>
        <comment>a whole percentage</comment>
        <translation>%1&#xa0;%</translation>
    </message>
</context>
<context>
    <name>pravik::QtDesktopServices</name>
    <message>
        <location filename="../../app/QtDesktopServices.cpp" line="80"/>
        <source>Media files (%1)</source>
        <translation>Mediendateien (%1)</translation>
    </message>
    <message>
        <location filename="../../app/QtDesktopServices.cpp" line="81"/>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
</context>
<context>
    <name>pravik::QueueModel</name>
    <message>
        <location filename="../../app/QueueModel.cpp" line="365"/>
        <source>Choose audio, video or folders to enhance</source>
        <translation>Wähle Audio, Video oder Ordner zum Verbessern</translation>
    </message>
    <message>
        <location filename="../../app/QueueModel.cpp" line="366"/>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <location filename="../../app/QueueModel.cpp" line="376"/>
        <source>Choose</source>
        <translation>Auswählen</translation>
    </message>
    <message>
        <location filename="../../app/QueueModel.cpp" line="377"/>
        <source>Enhanced files are saved to this folder</source>
        <translation>Verbesserte Dateien werden in diesem Ordner gesichert</translation>
    </message>
    <message>
        <location filename="../../app/QueueModelProcessing.cpp" line="67"/>
        <source>Unsupported file type: %1</source>
        <translation>Nicht unterstützter Dateityp: %1</translation>
    </message>
    <message>
        <location filename="../../app/QueueModelProcessing.cpp" line="68"/>
        <source>%1 has no audio track</source>
        <translation>%1 hat keine Tonspur</translation>
    </message>
    <message>
        <location filename="../../app/QueueModelProcessing.cpp" line="69"/>
        <source>%1 is too short (under 0.1 s)</source>
        <translation>%1 ist zu kurz (unter 0,1 s)</translation>
    </message>
    <message>
        <location filename="../../app/QueueModelProcessing.cpp" line="70"/>
        <source>Couldn’t read the file: %1</source>
        <translation>Die Datei konnte nicht gelesen werden: %1</translation>
    </message>
    <message>
        <location filename="../../app/QueueModelProcessing.cpp" line="71"/>
        <source>Couldn’t save the result: %1</source>
        <translation>Das Ergebnis konnte nicht gesichert werden: %1</translation>
    </message>
    <message>
        <location filename="../../app/QueueModelProcessing.cpp" line="72"/>
        <source>Model not found: %1</source>
        <translation>Modell nicht gefunden: %1</translation>
    </message>
    <message>
        <location filename="../../app/QueueModelProcessing.cpp" line="78"/>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
    <message>
        <location filename="../../app/QueueModelProcessing.cpp" line="132"/>
        <source>No permission to save in “%1”.</source>
        <translation>Keine Erlaubnis, in „%1“ zu sichern.</translation>
    </message>
    <message>
        <location filename="../../app/QueueModelProcessing.cpp" line="161"/>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
</context>
<context>
    <name>pravik::ui::Format</name>
    <message>
        <location filename="../../ui/Format.cpp" line="43"/>
        <source>%1 kHz</source>
        <comment>sample rate in kilohertz</comment>
        <translation>%1 kHz</translation>
    </message>
    <message>
        <location filename="../../ui/Format.cpp" line="48"/>
        <source>Stereo</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <location filename="../../ui/Format.cpp" line="50"/>
        <source>Mono</source>
        <translation>Mono</translation>
    </message>
    <message numerus="yes">
        <location filename="../../ui/Format.cpp" line="51"/>
        <source>%1 ch</source>
        <comment>channel count</comment>
        <translation>
            <numerusform>%1 Kanal</numerusform>
            <numerusform>%1 Kanäle</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../../ui/Format.cpp" line="100"/>
        <source>%1 hr</source>
        <comment>short unit of hours</comment>
        <translation>
            <numerusform>%1 Std.</numerusform>
            <numerusform>%1 Std.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../../ui/Format.cpp" line="102"/>
        <source>%1 min</source>
        <comment>short unit of minutes</comment>
        <translation>
            <numerusform>%1 Min.</numerusform>
            <numerusform>%1 Min.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../../ui/Format.cpp" line="104"/>
        <source>%1 sec</source>
        <comment>short unit of seconds</comment>
        <translation>
            <numerusform>%1 Sek.</numerusform>
            <numerusform>%1 Sek.</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../../ui/Format.cpp" line="106"/>
        <source>%1, %2</source>
        <comment>two units of a time span</comment>
        <translation>%1, %2</translation>
    </message>
    <message>
        <location filename="../../ui/Format.cpp" line="110"/>
        <source>About %1 remaining</source>
        <comment>approximate time left</comment>
        <translation>Noch etwa %1</translation>
    </message>
    <message>
        <location filename="../../ui/Format.cpp" line="112"/>
        <source>About %1</source>
        <comment>approximate time span</comment>
        <translation>Etwa %1</translation>
    </message>
    <message>
        <location filename="../../ui/Format.cpp" line="114"/>
        <source>%1 remaining</source>
        <comment>time left</comment>
        <translation>Noch %1</translation>
    </message>
</context>
</TS>
