import QtQuick
import Vantorel

// The translucent rounded panel behind a demonstration card or a list row: surface grey at
// 30 % over a faint frosted layer, outlined in `strokeColor`. It adds no padding.
Item {
    id: chrome
    property color strokeColor: Qt.rgba(AppTheme.gray30.r, AppTheme.gray30.g, AppTheme.gray30.b, 0.5)

    // No blur here: a light veil stands in for the platform's thin material.
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Qt.rgba(1, 1, 1, 0.03 * 0.3)
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Qt.rgba(AppTheme.gray10.r, AppTheme.gray10.g, AppTheme.gray10.b, 0.3)
        border.width: 1
        border.color: chrome.strokeColor
    }
}
