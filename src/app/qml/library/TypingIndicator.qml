import QtQuick
import Vantorel

// Three dots that rise and fall in turn; with reduce motion they stand still, 4 points up.
Row {
    id: dots
    objectName: "typingIndicator"
    property bool reduceMotion: false
    property bool animate: false
    spacing: 4
    Component.onCompleted: animate = true

    Repeater {
        model: 3
        Item {
            required property int index
            width: 6
            height: 10
            Rectangle {
                id: dot
                objectName: "typingDot_" + index
                width: 6
                height: 6
                radius: 3
                color: Qt.rgba(1, 1, 1, 0.4)
                y: 4 - lift
                property real lift: dots.animate && dots.reduceMotion ? 4 : 0
                SequentialAnimation on lift {
                    running: dots.animate && !dots.reduceMotion
                    loops: Animation.Infinite
                    PauseAnimation { duration: index * 200 }
                    SequentialAnimation {
                        loops: Animation.Infinite
                        NumberAnimation { from: 0; to: 4; duration: 600; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: 4; to: 0; duration: 600; easing.type: Easing.InOutQuad }
                    }
                }
            }
        }
    }
}
