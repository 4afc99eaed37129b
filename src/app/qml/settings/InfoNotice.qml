import QtQuick
import QtQuick.Layouts
import Vantorel

// The fixed notice about local storage.
Rectangle {
    id: notice
    implicitHeight: row.implicitHeight + 32
    implicitWidth: row.implicitWidth + 32
    radius: 12
    color: SettingsSupport.tint(AppTheme.gold, 0.12)
    border.width: 1
    border.color: SettingsSupport.tint(AppTheme.gold, 0.2)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        SymbolText {
            Layout.alignment: Qt.AlignTop
            symbol: "info.circle.fill"
            size: 20
            color: SettingsSupport.tint(AppTheme.gold, 0.9)
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 4
            Text {
                objectName: "infoNoticeTitle"
                Layout.fillWidth: true
                text: "About Local Database"
                color: SettingsSupport.tint(AppTheme.gold, 0.9)
                font.pixelSize: 14
                font.weight: Font.Medium
            }
            Text {
                objectName: "infoNoticeText"
                Layout.fillWidth: true
                text: "All video descriptions and analysis data are stored locally on your device for privacy and fast access."
                color: SettingsSupport.tint(AppTheme.gold, 0.7)
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
        }
    }
}
