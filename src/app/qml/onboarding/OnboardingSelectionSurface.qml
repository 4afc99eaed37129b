import QtQuick
import Vantorel

// A choice card's surface: the soft accent wash outlined in the accent gradient when selected,
// faint surface outlined in muted grey otherwise.
Item {
    id: surface
    property bool selected: false
    property real radius: 16

    Rectangle {
        anchors.fill: parent
        visible: !surface.selected
        radius: surface.radius
        color: Qt.rgba(AppTheme.gray10.r, AppTheme.gray10.g, AppTheme.gray10.b, 0.3)
        border.width: 1
        border.color: Qt.rgba(AppTheme.gray30.r, AppTheme.gray30.g, AppTheme.gray30.b, 0.5)
    }
    GradientRect {
        anchors.fill: parent
        visible: surface.selected
        radius: surface.radius
        fill: AppTheme.accentWashSoftGradient
        stroke: AppTheme.accentGradient
        strokeWidth: 1.5
    }
}
