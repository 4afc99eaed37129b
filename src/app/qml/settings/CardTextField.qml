import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// A text field of the cloud sync card: light text on the glass fill, outlined in accent red
// while it has the focus.
TextField {
    id: field
    color: AppTheme.textPrimary
    placeholderTextColor: AppTheme.textTertiary
    selectionColor: SettingsSupport.tint(AppTheme.red, 0.5)
    selectedTextColor: AppTheme.white
    padding: 6
    background: Rectangle {
        implicitHeight: 26
        radius: 6
        color: SettingsSupport.tint(AppTheme.gray15, 0.9)
        border.width: 1
        border.color: field.activeFocus ? SettingsSupport.tint(AppTheme.red, 0.7) : AppTheme.borderSubtle
    }
}
