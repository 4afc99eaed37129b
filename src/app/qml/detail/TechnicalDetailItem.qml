import QtQuick
import Vantorel

Column {
    property string label
    property string value
    spacing: 4
    Text {
        text: parent.label
        font.pixelSize: 12
        color: Qt.rgba(AppTheme.textPrimary.r, AppTheme.textPrimary.g, AppTheme.textPrimary.b, 0.7)
        textFormat: Text.PlainText
    }
    Text {
        width: parent.width
        text: parent.value
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 14
        color: AppTheme.textPrimary
    }
}
