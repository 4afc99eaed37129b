import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// A settings card: its content on the glass gradient in a rounded, outlined frame. It adds no
// padding of its own; each card's content brings its own.
Control {
    id: card
    padding: 0
    background: GradientRect {
        radius: 16
        fill: AppTheme.panelGradientStrong
        stroke: AppTheme.borderSubtle
        strokeWidth: 1
    }
}
