import QtQuick
import QtQuick.Window
import QtQuick.Shapes
import Vantorel

// The window's backdrop, back to front: a near-black fill, a diagonal warm wash, a soft orange
// glow up and to the left, and film grain screened over it all, drawn once into one layer and
// again only when the window's size changes; `layered` false gives the plain fill alone (for
// comparison).
Item {
    id: backdrop
    objectName: "mainWindowBackdrop"
    property bool layered: true
    // While set (a live resize), the glow keeps its size, so its layer is not drawn again for
    // every step of the resize.
    property bool frozen: false
    // The glow is larger than the window; nothing of it reaches beyond the backdrop.
    clip: true
    // All of it in one texture: a frame draws the backdrop as one picture, and its parts are drawn
    // again only when they change.
    layer.enabled: layered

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
            property real diameter: 0
            Binding on diameter {
                when: !backdrop.frozen
                value: Math.min(backdrop.width, backdrop.height)
                restoreMode: Binding.RestoreNone
            }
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

    // The grain screened over what lies under it at a tenth of its strength. Its dots are white,
    // and screening white at opacity a gives b + a(1 - b), exactly what laying it over gives, so
    // it is laid over without a blend pass. Drawn once at the screen's size (the backdrop clips
    // it), so a resize draws no new grain.
    FilmGrainTexture {
        objectName: "backdropGrain"
        width: Math.max(backdrop.width, Screen.width)
        height: Math.max(backdrop.height, Screen.height)
        visible: backdrop.layered
        enabled: false
        opacity: 0.1
    }
}
