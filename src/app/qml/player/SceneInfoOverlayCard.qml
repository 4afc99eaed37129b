import QtQuick
import Qt5Compat.GraphicalEffects
import Vantorel

// The card naming the scene being played: title (or "Untitled scene") and detail at the left,
// the time range at the right.
Item {
    id: card
    property string title
    property string detail
    property real startTime: 0
    property real endTime: 0
    property int sceneIndex: -1
    // The start and end as the player's time texts, joined by " → ".
    property string rangeText
    // Shadows are a shader effect: the software renderer draws none.
    readonly property bool effects: GraphicsInfo.api !== GraphicsInfo.Software

    implicitHeight: Math.max(lines.implicitHeight, range.height)

    Column {
        id: lines
        anchors.left: parent.left
        anchors.right: range.left
        anchors.rightMargin: 16
        anchors.bottom: parent.bottom
        spacing: 5
        Text {
            id: titleText
            objectName: "sceneCardTitle"
            width: parent.width
            text: card.title.length > 0 ? card.title : qsTr("Untitled scene")
            wrapMode: Text.Wrap
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: "white"
            layer.enabled: card.effects
            layer.effect: DropShadow { color: Qt.rgba(0, 0, 0, 0.75); radius: 4; samples: 9; verticalOffset: 2 }
            textFormat: Text.PlainText
        }
        Text {
            objectName: "sceneCardDetail"
            width: parent.width
            visible: card.detail.length > 0
            text: card.detail
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: Qt.rgba(1, 1, 1, 0.82)
            layer.enabled: card.effects
            layer.effect: DropShadow { color: Qt.rgba(0, 0, 0, 0.65); radius: 3; samples: 7; verticalOffset: 1 }
            textFormat: Text.PlainText
        }
    }
    Rectangle {
        id: range
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: rangeText.implicitWidth + 18
        height: rangeText.implicitHeight + 8
        radius: 6
        color: Qt.rgba(0, 0, 0, 0.55)
        Text {
            id: rangeText
            objectName: "sceneCardRange"
            anchors.centerIn: parent
            text: card.rangeText
            font.pixelSize: 11
            font.weight: Font.Medium
            color: Qt.rgba(1, 1, 1, 0.9)
            textFormat: Text.PlainText
        }
    }
}
