import QtQuick
import Vantorel

// The frames of a scene across the top of its card, with the scene's length. Without frames of
// its own it asks once per scene key (framesWanted) and shows a gradient meanwhile.
Item {
    id: strip
    property string sceneKey: ""
    property var frames: []
    property string lengthLabel: ""
    signal framesWanted()

    implicitHeight: 80
    clip: true

    onSceneKeyChanged: if (frames.length === 0) framesWanted()
    Component.onCompleted: if (frames.length === 0) framesWanted()

    Rectangle {
        anchors.fill: parent
        visible: strip.frames.length === 0
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(0.18, 0.12, 0.06, 0.3) }
            GradientStop { position: 0.5; color: Qt.rgba(0.12, 0.11, 0.10, 0.4) }
            GradientStop { position: 1; color: Qt.rgba(0.05, 0.05, 0.05, 0.3) }
        }
    }
    Row {
        objectName: "filmstripFrames"
        anchors.fill: parent
        spacing: 1
        visible: strip.frames.length > 0
        Repeater {
            model: strip.frames.length
            delegate: SceneCellPicture {
                required property int index
                width: (strip.width - (strip.frames.length - 1)) / strip.frames.length
                height: strip.height
                image: strip.frames[index]
            }
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 5
        width: lengthText.implicitWidth + 10
        height: lengthText.implicitHeight + 4
        radius: 3
        color: Qt.rgba(0.12, 0.11, 0.10, 0.9)
        Text {
            id: lengthText
            objectName: "filmstripLength"
            anchors.centerIn: parent
            text: strip.lengthLabel
            color: "white"
            font.pixelSize: 9
            textFormat: Text.PlainText
        }
    }
}
