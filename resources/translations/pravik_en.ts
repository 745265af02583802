<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<!-- English needs only the plural forms; every other text is its own source. -->
<context>
    <name>BottomBar</name>
    <message numerus="yes">
        <location filename="../../ui/BottomBar.qml" line="25"/>
        <source>%n file(s)</source>
        <translation>
            <numerusform>%n file</numerusform>
            <numerusform>%n files</numerusform>
        </translation>
    </message>
</context>
</TS>
