import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// A text setting: every keystroke is written through `text` (a binding: an object with `value`);
// the field has no commit action.
RowSurface {
    id: row
    property string title
    property string description
    property string placeholder
    property var text: null
    readonly property alias field: field

    contentItem: ColumnLayout {
        spacing: 8
        TitleBlock {
            Layout.fillWidth: true
            title: row.title
            description: row.description
        }
        TextField {
            id: field
            objectName: "settingTextField"
            Layout.fillWidth: true
            text: row.text ? row.text.value : ""
            placeholderText: row.placeholder
            placeholderTextColor: AppTheme.textTertiary
            color: AppTheme.textPrimary
            selectByMouse: true
            font.family: "monospace"
            font.pixelSize: 13
            padding: 10
            background: Rectangle {
                radius: 8
                color: SettingsSupport.tint(AppTheme.charcoal, 0.4)
                border.width: 1
                border.color: SettingsSupport.tint(AppTheme.borderSubtle, 0.6)
            }
            onTextEdited: if (row.text) row.text.value = text
        }
    }
}
