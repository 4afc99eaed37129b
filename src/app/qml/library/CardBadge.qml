import QtQuick
import Vantorel

// A badge on a card's picture: content with 8/4 points of margin on a rounded, outlined plate.
Rectangle {
    id: badge
    default property alias content: row.data
    property color fill: "black"
    property color outline: "white"
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8
    radius: 4
    color: fill
    border.width: 1
    border.color: outline

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
    }
}
