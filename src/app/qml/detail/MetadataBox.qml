import QtQuick
import Vantorel

// A caption with its icon over one large value, on a rounded card surface.
Rectangle {
    id: box
    property string icon
    property string label
    property string value
    property bool isSmallText: false

    implicitHeight: column.implicitHeight + 32
    radius: 12
    color: Qt.rgba(AppTheme.surfaceFill.r, AppTheme.surfaceFill.g, AppTheme.surfaceFill.b, AppTheme.surfaceFill.a * 0.5)
    Column {
        id: column
        x: 16
        y: 16
        width: box.width - 32
        spacing: 8
        Row {
            spacing: 6
            SymbolText { symbol: box.icon; size: 13; color: AppTheme.textSecondary; anchors.verticalCenter: parent.verticalCenter }
            Text { text: box.label; font.pixelSize: 13; color: AppTheme.textSecondary; anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText }
        }
        Text {
            objectName: "metadataValue"
            width: parent.width
            text: box.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: AppTheme.textPrimary
            font.pixelSize: box.isSmallText ? 13 : 20
            font.weight: box.isSmallText ? Font.Normal : Font.DemiBold
        }
    }
}
