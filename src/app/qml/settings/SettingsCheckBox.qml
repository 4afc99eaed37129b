import QtQuick
import QtQuick.Layouts
import Vantorel

// A check box with a title and, when given, a caption under it. `checked` follows the owner's
// value; a tap asks for the other value through `toggled`.
RowLayout {
    id: box
    property bool checked: false
    property string title
    property string caption
    property int titleSize: 12
    signal toggled(bool checked)

    spacing: 8
    opacity: enabled ? 1 : 0.45
    Rectangle {
        objectName: box.objectName + "Mark"
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        implicitWidth: 14
        implicitHeight: 14
        radius: 3
        color: box.checked ? AppTheme.red : AppTheme.clear
        border.width: 1
        border.color: box.checked ? AppTheme.red : AppTheme.gray60
        Text {
            anchors.centerIn: parent
            visible: box.checked
            text: "✓"
            color: AppTheme.white
            font.pixelSize: 11
            font.bold: true
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 1
        Text {
            Layout.fillWidth: true
            text: box.title
            color: AppTheme.textSecondary
            font.pixelSize: box.titleSize
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Text {
            Layout.fillWidth: true
            visible: box.caption !== ""
            text: box.caption
            color: SettingsSupport.tint(AppTheme.textSecondary, 0.8)
            font.pixelSize: 10
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }
    TapHandler {
        enabled: box.enabled
        onTapped: box.toggled(!box.checked)
    }
}
