import QtQuick
import QtQuick.Layouts
import Vantorel

// The account views' prominent button: accent fill, an optional leading symbol, the label
// centred; dimmed and inert while disabled.
Rectangle {
    id: button
    property string text
    property string symbol: ""
    signal clicked()

    radius: 8
    color: AppTheme.accent
    opacity: enabled ? 1 : 0.4
    implicitWidth: row.implicitWidth + 24

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        SymbolText {
            visible: button.symbol !== ""
            symbol: button.symbol
            size: 16
            color: AppTheme.white
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: button.text
            color: AppTheme.white
            font.pixelSize: 13
            font.weight: Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
        }
    }
    TapHandler { onTapped: button.clicked() }
}
