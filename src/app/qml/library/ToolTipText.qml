import QtQuick
import Vantorel

// A small help text shown beside its parent while `shown`.
Rectangle {
    property bool shown: false
    property alias text: label.text
    visible: shown
    z: 100
    y: parent.height + 4
    width: label.implicitWidth + 12
    height: label.implicitHeight + 8
    radius: 4
    color: AppTheme.gray15
    border.color: AppTheme.cardBorder
    Text { id: label; anchors.centerIn: parent; font.pixelSize: 11; color: AppTheme.textPrimary; textFormat: Text.PlainText }
}
