import QtQuick
import QtQuick.Layouts
import Vantorel

// One statistic: its value over its label, centred, on a dark tile. Three share a row equally.
Rectangle {
    id: stat
    property string value
    property string label

    implicitHeight: column.implicitHeight + 32
    implicitWidth: column.implicitWidth + 16
    radius: 12
    color: SettingsSupport.tint(AppTheme.charcoal, 0.55)
    border.width: 1
    border.color: SettingsSupport.tint(AppTheme.borderSubtle, 0.6)

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: 4
        Text {
            objectName: "statValue"
            Layout.alignment: Qt.AlignHCenter
            text: stat.value
            color: AppTheme.textPrimary
            font.pixelSize: 22
            font.weight: Font.DemiBold
            textFormat: Text.PlainText
        }
        Text {
            objectName: "statLabel"
            Layout.alignment: Qt.AlignHCenter
            text: stat.label
            color: AppTheme.textSecondary
            font.pixelSize: 12
            textFormat: Text.PlainText
        }
    }
}
