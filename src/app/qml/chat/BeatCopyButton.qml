import QtQuick
import Vantorel

// Copies its text and shows a check mark for 1.5 s after each click.
Item {
    id: root
    property string text
    property string label
    readonly property bool copied: controller.copied
    readonly property string tooltip: copied ? qsTr("Copied") : qsTr("Copy %1").arg(label)

    width: 26
    height: 26
    Accessible.role: Accessible.Button
    Accessible.name: tooltip

    BeatCopyController { id: controller }

    Text {
        anchors.centerIn: parent
        font.family: Symbols.fontFamily
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: root.copied ? AppTheme.green : AppTheme.textSecondary
        text: Symbols.glyph(root.copied ? "checkmark" : "doc.on.doc")
        textFormat: Text.PlainText
    }

    MouseArea {
        anchors.fill: parent
        onClicked: controller.copy(root.text)
    }
}
