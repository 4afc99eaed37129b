import QtQuick
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as GE
import Vantorel

// The window's backdrop, back to front: a near-black fill, a diagonal warm wash, a soft orange
// glow up and to the left, and film grain screened over it all. The glow and the grain are drawn
// once into layers and only drawn again when the window's size changes; `layered` false gives
// the plain fill alone (for comparison).
Item {
    id: backdrop
    objectName: "mainWindowBackdrop"
    property bool layered: true
    // The glow is larger than the window; nothing of it reaches beyond the backdrop.
    clip: true

    Item {
        id: base
        anchors.fill: parent
        enabled: false

        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0.05, 0.05, 0.05, 1)
        }

        Shape {
            objectName: "backdropWash"
            anchors.fill: parent
            visible: backdrop.layered
            ShapePath {
                strokeWidth: -1
                fillGradient: LinearGradient {
                    x1: 0
                    y1: 0
                    x2: backdrop.width
                    y2: backdrop.height
                    GradientStop { position: 0; color: Qt.rgba(0.18, 0.12, 0.06, 0.3) }
                    GradientStop { position: 0.5; color: Qt.rgba(0.12, 0.11, 0.10, 0.4) }
                    GradientStop { position: 1; color: Qt.rgba(0.05, 0.05, 0.05, 0.3) }
                }
                startX: 0
                startY: 0
                PathLine { x: backdrop.width; y: 0 }
                PathLine { x: backdrop.width; y: backdrop.height }
                PathLine { x: 0; y: backdrop.height }
                PathLine { x: 0; y: 0 }
            }
        }

        // A circle as large as the window's shorter side, blurred by 180 points: its colour holds
        // flat in the middle and fades to nothing within 180 points either side of its rim. A
        // radial gradient draws that shape at no cost per frame.
        Item {
            id: glow
            objectName: "backdropGlow"
            visible: backdrop.layered
            readonly property real diameter: Math.min(backdrop.width, backdrop.height)
            readonly property real spread: 180
            readonly property real outer: diameter / 2 + spread
            width: outer * 2
            height: outer * 2
            x: (backdrop.width - width) / 2 - 220
            y: (backdrop.height - height) / 2 - 320
            layer.enabled: true
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeWidth: -1
                    fillGradient: RadialGradient {
                        centerX: glow.outer
                        centerY: glow.outer
                        centerRadius: glow.outer
                        focalX: glow.outer
                        focalY: glow.outer
                        GradientStop { position: 0; color: Qt.rgba(0.95, 0.44, 0.17, 0.2) }
                        GradientStop {
                            position: Math.max(0, (glow.diameter / 2 - glow.spread) / glow.outer)
                            color: Qt.rgba(0.95, 0.44, 0.17, 0.2)
                        }
                        GradientStop {
                            position: glow.outer > 0 ? (glow.diameter / 2) / glow.outer : 0.5
                            color: Qt.rgba(0.95, 0.44, 0.17, 0.1)
                        }
                        GradientStop { position: 1; color: Qt.rgba(0.95, 0.44, 0.17, 0) }
                    }
                    PathAngleArc {
                        centerX: glow.outer
                        centerY: glow.outer
                        radiusX: glow.outer
                        radiusY: glow.outer
                        startAngle: 0
                        sweepAngle: 360
                    }
                }
            }
        }
    }

    FilmGrainTexture {
        id: grain
        anchors.fill: parent
        visible: false
        enabled: false
    }

    // The grain screened over what lies under it, at a tenth of its strength.
    GE.Blend {
        objectName: "backdropGrain"
        anchors.fill: parent
        visible: backdrop.layered
        enabled: false
        source: base
        foregroundSource: grain
        mode: "screen"
        opacity: 0.1
        cached: true
    }
}
