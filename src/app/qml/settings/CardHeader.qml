import QtQuick
import QtQuick.Layouts
import Vantorel

// A card's header: the icon tile beside the title over the subtitle.
RowLayout {
    property string symbol
    property string title
    property string subtitle

    spacing: 12
    GradientRect {
        Layout.preferredWidth: 40
        Layout.preferredHeight: 40
        radius: 12
        fill: AppTheme.accentWashGradient
        stroke: SettingsSupport.tint(AppTheme.red, 0.3)
        strokeWidth: 1
        SymbolText {
            anchors.centerIn: parent
            symbol: parent.parent.symbol
            size: 20
            color: SettingsSupport.tint(AppTheme.red, 0.9)
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Text {
            objectName: "cardTitle"
            Layout.fillWidth: true
            text: parent.parent.title
            color: AppTheme.textPrimary
            font.pixelSize: 20
            font.weight: Font.DemiBold
            textFormat: Text.PlainText
        }
        Text {
            Layout.fillWidth: true
            text: parent.parent.subtitle
            color: AppTheme.textSecondary
            font.pixelSize: 13
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }
}
