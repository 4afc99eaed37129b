import QtQuick
import Vantorel

// "Ready to Search" with a pulsing green dot (still with reduce motion).
Rectangle {
    id: card
    objectName: "readyToSearchCard"
    property bool readyPulse: false
    property bool reduceMotion: false
    signal pulseStarted()
    width: parent ? parent.width : 240
    height: column.implicitHeight + 28
    radius: 12
    color: Qt.rgba(1, 1, 1, 0.04)
    border.color: AppTheme.cardBorder
    Component.onCompleted: pulseStarted()

    Row {
        id: column
        x: 14
        y: 14
        spacing: 10
        Rectangle {
            id: dot
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: AppTheme.green
            SequentialAnimation {
                running: card.readyPulse && !card.reduceMotion
                loops: Animation.Infinite
                ParallelAnimation {
                    NumberAnimation { target: dot; property: "opacity"; to: 0.4; duration: 1000; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: dot; property: "scale"; to: 1.2; duration: 1000; easing.type: Easing.InOutQuad }
                }
                ParallelAnimation {
                    NumberAnimation { target: dot; property: "opacity"; to: 1; duration: 1000; easing.type: Easing.InOutQuad }
                    NumberAnimation { target: dot; property: "scale"; to: 1; duration: 1000; easing.type: Easing.InOutQuad }
                }
            }
        }
        Column {
            spacing: 2
            width: card.width - 28 - 18
            Text { text: "Ready to Search"; font.pixelSize: 13; font.weight: Font.DemiBold; color: AppTheme.textPrimary }
            Text {
                width: parent.width
                text: "All videos have been analyzed and indexed"
                wrapMode: Text.WordWrap
                font.pixelSize: 11
                color: AppTheme.textTertiary
            }
        }
    }
}
