import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The list under a header button: opens below it, closes on a choice or an outside click.
Popup {
    id: popover
    default property alias rows: list.data
    property real minimumWidth: 180
    y: parent ? parent.height + 6 : 0
    padding: 8
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    background: Rectangle {
        radius: 10
        color: Qt.rgba(0.16, 0.16, 0.16, 0.98)
        border.color: AppTheme.cardBorder
        // A press between the rows is the popover's too, never the card's beneath.
        MouseArea { anchors.fill: parent }
    }
    contentItem: Column {
        id: list
        spacing: 2
        width: Math.max(popover.minimumWidth, implicitWidth)
    }
}
