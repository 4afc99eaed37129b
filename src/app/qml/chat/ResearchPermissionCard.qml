import QtQuick
import QtQuick.Layouts
import Vantorel

// Before an on-device turn sends anything off this computer: the question the online research
// would send, word for word, with Allow and Don't Allow.
Rectangle {
    id: card
    property string question
    signal answered(bool allow)

    implicitHeight: body.implicitHeight + 32
    radius: 14
    color: Qt.rgba(0.15, 0.15, 0.15, 0.85)
    border.width: 1
    border.color: Qt.alpha(AppTheme.coral, 0.6)

    component AnswerButton: Rectangle {
        id: button
        property string label
        property bool primary: false
        signal clicked()
        implicitWidth: buttonText.implicitWidth + 28
        implicitHeight: 30
        radius: 8
        color: primary ? AppTheme.coral : Qt.rgba(0.3, 0.3, 0.3, 0.6)
        Accessible.role: Accessible.Button
        Accessible.name: label
        Text { id: buttonText; anchors.centerIn: parent; text: button.label; color: "white"; font.pixelSize: 12; font.weight: Font.Medium; textFormat: Text.PlainText }
        TapHandler { onTapped: button.clicked() }
    }

    ColumnLayout {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 10
        RowLayout {
            spacing: 8
            SymbolText { symbol: "network"; size: 15; color: AppTheme.coral }
            Text {
                text: qsTr("Search the web?")
                color: "white"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                textFormat: Text.PlainText
            }
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Director wants to send this question to the online research service. Nothing leaves this computer unless you allow it.")
            color: AppTheme.textSecondary
            font.pixelSize: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Text {
            objectName: "researchPermissionQuestion"
            Layout.fillWidth: true
            text: card.question
            color: "white"
            font.pixelSize: 13
            font.italic: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            AnswerButton { objectName: "researchPermissionDeny"; label: qsTr("Don't Allow"); onClicked: card.answered(false) }
            AnswerButton { objectName: "researchPermissionAllow"; label: qsTr("Allow"); primary: true; onClicked: card.answered(true) }
        }
    }
}
