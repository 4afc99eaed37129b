import QtQuick
import QtQuick.Layouts
import Vantorel

// The window's error message in the warning look (amber, outlined), with a close button that
// clears it. Hidden while there is no message.
Rectangle {
    id: row
    objectName: "errorRow"
    property var message: null
    signal closeRequested()

    visible: message !== null && message !== undefined && message !== ""
    implicitHeight: visible ? content.implicitHeight + 20 : 0
    radius: 10
    color: Qt.rgba(AppTheme.amber.r, AppTheme.amber.g, AppTheme.amber.b, 0.12)
    border.width: 1
    border.color: Qt.rgba(AppTheme.amber.r, AppTheme.amber.g, AppTheme.amber.b, 0.3)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 10
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 10
        SymbolText {
            symbol: "exclamationmark.triangle.fill"
            size: 14
            color: AppTheme.amber
        }
        Text {
            objectName: "errorRowText"
            Layout.fillWidth: true
            text: row.visible ? String(row.message) : ""
            wrapMode: Text.Wrap
            color: AppTheme.textPrimary
            font.pixelSize: 13
            textFormat: Text.PlainText
        }
        Rectangle {
            objectName: "errorRowClose"
            width: 24
            height: 24
            radius: 12
            color: closeArea.containsMouse ? AppTheme.surfaceFill : "transparent"
            SymbolText {
                anchors.centerIn: parent
                symbol: "xmark"
                size: 11
                color: AppTheme.textSecondary
            }
            MouseArea {
                id: closeArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: row.closeRequested()
            }
        }
    }
}
