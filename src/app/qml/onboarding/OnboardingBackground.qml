import QtQuick
import QtQuick.Shapes
import Vantorel

// The introduction's backdrop: a warm glow from above the top edge over near-black, with fine
// grain. It takes no input, so a click on an empty area reaches nothing of it.
Item {
    id: backdrop
    objectName: "onboardingBackground"
    enabled: false

    readonly property color base: Qt.rgba(9 / 255, 8 / 255, 7 / 255, 1)

    Rectangle {
        anchors.fill: parent
        color: backdrop.base
    }

    Shape {
        objectName: "onboardingBackdropGlow"
        anchors.fill: parent
        // The radius follows the width, so the glow grows with the window.
        readonly property real radius: backdrop.width * 1.15
        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: backdrop.width * 0.5
                centerY: -backdrop.height * 0.1
                centerRadius: backdrop.width * 1.15
                focalX: backdrop.width * 0.5
                focalY: -backdrop.height * 0.1
                GradientStop { position: 0; color: Qt.rgba(AppTheme.orange.r, AppTheme.orange.g, AppTheme.orange.b, 0.22) }
                GradientStop { position: 0.26; color: Qt.rgba(64 / 255, 34 / 255, 15 / 255, 0.2) }
                GradientStop { position: 0.58; color: Qt.rgba(17 / 255, 13 / 255, 10 / 255, 1) }
                GradientStop { position: 1; color: backdrop.base }
            }
            startX: 0
            startY: 0
            PathLine { x: backdrop.width; y: 0 }
            PathLine { x: backdrop.width; y: backdrop.height }
            PathLine { x: 0; y: backdrop.height }
            PathLine { x: 0; y: 0 }
        }
    }

    // White grain at 5 %: on a backdrop this dark, laying it over lightens as an overlay blend
    // would, without a blend pass.
    FilmGrainTexture {
        objectName: "onboardingGrain"
        anchors.fill: parent
        opacity: 0.05
    }
}
