import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The look every setting row shares: 16 points of padding on a dark, outlined rounded surface.
Control {
    padding: 16
    background: Rectangle {
        radius: 12
        color: SettingsSupport.tint(AppTheme.charcoal, 0.5)
        border.width: 1
        border.color: SettingsSupport.tint(AppTheme.borderSubtle, 0.6)
    }
}
