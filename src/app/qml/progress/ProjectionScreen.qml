import QtQuick
import Qt5Compat.GraphicalEffects
import Vantorel

// The projection screen: the frame being worked on (or the waiting or completion state) on a
// white cloth, framed by a glow in the frame's colours.
Item {
    id: root
    objectName: "projectionScreen"

    property real progress: 0
    property ImageBinding previewImage: null
    property bool isProcessingStage: false
    property var ambilightColors: []
    property real ambilightIntensity: 0
    property real imageOpacity: 1
    // Whether the run is known to have completed; the completion state waits for it.
    property bool runCompleted: true

    readonly property bool hasImage: previewImage !== null && previewImage.hasImage
    readonly property string content: TheaterRules.screenContent(hasImage, progress, isProcessingStage, runCompleted)

    AmbilightGlow {
        anchors.fill: parent
        anchors.margins: -24
        colors: root.ambilightColors
        intensity: root.ambilightIntensity
    }

    RectangularGlow {
        anchors.fill: parent
        glowRadius: 20
        spread: 0
        color: Qt.rgba(0, 0, 0, 0.8)
        cornerRadius: glowRadius
    }

    Item {
        id: surface
        objectName: "screenSurface"
        anchors.fill: parent
        clip: true

        Rectangle {
            objectName: "screenBlack"
            anchors.fill: parent
            color: "black"
            visible: root.content === "black"
        }

        Item {
            anchors.fill: parent
            visible: root.content !== "black"
            Rectangle { anchors.fill: parent; color: "white" }
            Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 0.02) }
            GradientRect { anchors.fill: parent; fill: AppTheme.screenShadeGradient }

            Item {
                objectName: "screenImage"
                anchors.fill: parent
                visible: opacity > 0
                opacity: root.content === "image" ? root.imageOpacity : 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
                FilmImage {
                    anchors.fill: parent
                    backdrop: "transparent"
                    image: root.previewImage ? root.previewImage.image : undefined
                }
                GradientRect { anchors.fill: parent; fill: AppTheme.screenVignette }
            }

            Text {
                objectName: "screenWaiting"
                anchors.centerIn: parent
                visible: root.content === "waiting"
                font.family: Symbols.fontFamily
                font.pixelSize: 80
                color: AppTheme.textMuted
                text: Symbols.glyph("film")
                textFormat: Text.PlainText
            }

            Column {
                objectName: "screenComplete"
                anchors.centerIn: parent
                spacing: 16
                visible: root.content === "complete"
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    font.family: Symbols.fontFamily
                    font.pixelSize: 64
                    color: AppTheme.green
                    text: Symbols.glyph("checkmark.seal.fill")
                    textFormat: Text.PlainText
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    font.pixelSize: 28
                    color: AppTheme.textMuted
                    text: "Processing Complete!"
                }
            }

            GradientRect { anchors.fill: parent; fill: AppTheme.screenGlossGradient }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(AppTheme.gray30.r, AppTheme.gray30.g, AppTheme.gray30.b, 0.6)
    }
}
