import QtQuick
import Vantorel

// The frame the detail cards share: their content stacked at the leading edge, 24 points in, on
// a rounded card surface outlined in the card border at `outline`.
Rectangle {
    id: chrome
    property real outline: 0.5
    default property alias content: column.data
    property alias spacing: column.spacing

    function at(c, f) { return Qt.rgba(c.r, c.g, c.b, c.a * f) }

    implicitHeight: column.implicitHeight + 48
    radius: 16
    color: at(AppTheme.surfaceFill, 0.5)
    border.width: 1
    border.color: at(AppTheme.cardBorder, outline)

    Column {
        id: column
        x: 24
        y: 24
        width: chrome.width - 48
    }
}
