import QtQuick
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as GE
import Vantorel

// The projector: a housing with lamp, vents, knob, name plate and lens, over a deck of two reels
// joined by a film loop. While running, the reels turn, the lamp flickers and (while active)
// the lens glows; paused or under reduce motion everything rests.
Item {
    id: root
    objectName: "projector"

    property bool isActive: true
    property real scale_: 0.5
    property bool isPaused: false

    // Animated state: the reels' angle, and the lamp's and lens's levels from off (0) to on (1).
    property real reelAngle: 0
    property real lampFlicker: 0
    property real lensGlow: 0
    readonly property bool animating: reelTurn.running || flicker.running || glow.running

    readonly property real s: scale_
    readonly property Item lensItem: lensBlock

    width: 240 * s
    height: 110 * s + 76 * s - 10 * s

    function mix(off, on, level) { return off + (on - off) * level }
    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    function startAnimations() {
        if (Motion.reduceMotion || isPaused) return
        reelTurn.restart()
        flicker.restart()
        if (isActive) glow.restart()
    }
    function resetAnimations() {
        reelTurn.stop()
        flicker.stop()
        glow.stop()
        reelAngle = 0
        lampFlicker = 0
        lensGlow = 0
    }
    onIsPausedChanged: isPaused ? resetAnimations() : startAnimations()
    Connections {
        target: Motion
        function onReduceMotionChanged() { Motion.reduceMotion ? root.resetAnimations() : root.startAnimations() }
    }
    Component.onCompleted: startAnimations()

    NumberAnimation {
        id: reelTurn
        target: root; property: "reelAngle"
        from: 0; to: 360; duration: 4000
        loops: Animation.Infinite
    }
    SequentialAnimation {
        id: flicker
        loops: Animation.Infinite
        NumberAnimation { target: root; property: "lampFlicker"; to: 1; duration: 550; easing.type: Easing.InOutQuad }
        NumberAnimation { target: root; property: "lampFlicker"; to: 0; duration: 550; easing.type: Easing.InOutQuad }
    }
    SequentialAnimation {
        id: glow
        loops: Animation.Infinite
        NumberAnimation { target: root; property: "lensGlow"; to: 1; duration: 2000; easing.type: Easing.InOutQuad }
        NumberAnimation { target: root; property: "lensGlow"; to: 0; duration: 2000; easing.type: Easing.InOutQuad }
    }

    // The reel deck, behind the body.
    Item {
        id: deck
        z: 1
        y: 110 * root.s - 10 * root.s
        width: 240 * root.s
        height: 76 * root.s

        Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: Qt.rgba(0.11, 0.086, 0.071, 0.85)
                strokeWidth: 6 * root.s
                fillColor: "transparent"
                startX: 38 * root.s; startY: 18.24 * root.s
                PathCubic {
                    x: 202 * root.s; y: 18.24 * root.s
                    control1X: (38 + 0.28 * 164) * root.s; control1Y: 66.88 * root.s
                    control2X: (202 - 0.28 * 164) * root.s; control2Y: 66.88 * root.s
                }
            }
            ShapePath {
                strokeColor: Qt.rgba(0.314, 0.216, 0.118, 0.5)
                strokeWidth: 2 * root.s
                fillColor: "transparent"
                strokeStyle: ShapePath.DashLine
                dashPattern: [1.5, 2]
                startX: 38 * root.s; startY: 18.24 * root.s
                PathCubic {
                    x: 202 * root.s; y: 18.24 * root.s
                    control1X: (38 + 0.28 * 164) * root.s; control1Y: 66.88 * root.s
                    control2X: (202 - 0.28 * 164) * root.s; control2Y: 66.88 * root.s
                }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 68 * root.s
            ProjectorReelView { objectName: "reelLeft"; diameter: 76 * root.s; angle: root.reelAngle }
            ProjectorReelView { objectName: "reelRight"; diameter: 76 * root.s; angle: -root.reelAngle }
        }
    }

    // The body.
    Item {
        id: body
        z: 2
        width: 240 * root.s
        height: 110 * root.s

        GE.RectangularGlow {
            anchors.fill: housing
            anchors.topMargin: 4 * root.s
            anchors.bottomMargin: -4 * root.s
            glowRadius: 8 * root.s
            spread: 0
            cornerRadius: 8 * root.s + glowRadius
            color: Qt.rgba(0, 0, 0, 0.65)
        }
        Rectangle {
            id: housing
            anchors.fill: parent
            radius: 8 * root.s
            border.width: 1
            border.color: Qt.rgba(0.227, 0.165, 0.122, 1)
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0.165, 0.126, 0.094, 1) }
                GradientStop { position: 0.5; color: Qt.rgba(0.102, 0.075, 0.047, 1) }
                GradientStop { position: 1; color: Qt.rgba(0.055, 0.039, 0.027, 1) }
            }
            Rectangle {
                x: 8 * root.s
                width: parent.width - 16 * root.s
                height: Math.max(1 * root.s, 0.5)
                color: Qt.rgba(0.706, 0.51, 0.314, 0.18)
            }
        }

        // Lamp.
        Item {
            id: lamp
            objectName: "lamp"
            x: 16 * root.s
            width: 60 * root.s
            height: 60 * root.s
            anchors.verticalCenter: parent.verticalCenter
            readonly property real glowOpacity: root.mix(0.25, 0.45, root.lampFlicker)
            GE.RectangularGlow {
                anchors.fill: parent
                glowRadius: 8 * root.s
                spread: 0.1
                cornerRadius: width / 2 + glowRadius
                color: root.tint(AppTheme.orange, lamp.glowOpacity)
            }
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: Qt.rgba(0.29, 0.208, 0.145, 1)
                    strokeWidth: 2 * root.s
                    fillGradient: RadialGradient {
                        centerX: lamp.width / 2; centerY: lamp.height / 2; centerRadius: 30 * root.s
                        focalX: lamp.width / 2; focalY: lamp.height / 2
                        GradientStop { position: 0; color: root.tint(AppTheme.orange, root.mix(0.6, 0.8, root.lampFlicker)) }
                        GradientStop { position: 0.5; color: Qt.rgba(0.235, 0.118, 0.039, 0.6) }
                        GradientStop { position: 1; color: Qt.rgba(0.055, 0.031, 0.016, 1) }
                    }
                    PathAngleArc { centerX: lamp.width / 2; centerY: lamp.height / 2; radiusX: lamp.width / 2 - root.s; radiusY: lamp.height / 2 - root.s; startAngle: 0; sweepAngle: 360 }
                }
                ShapePath {
                    strokeColor: "transparent"
                    fillGradient: RadialGradient {
                        centerX: lamp.width / 2; centerY: lamp.height / 2; centerRadius: 16.8 * root.s
                        focalX: lamp.width / 2; focalY: lamp.height / 2
                        GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.95) }
                        GradientStop { position: 0.5; color: root.tint(AppTheme.orange, 0.5) }
                        GradientStop { position: 1; color: "transparent" }
                    }
                    PathAngleArc { centerX: lamp.width / 2; centerY: lamp.height / 2; radiusX: 18 * root.s; radiusY: 18 * root.s; startAngle: 0; sweepAngle: 360 }
                }
            }
        }

        // Vents.
        Column {
            anchors.right: parent.right
            anchors.rightMargin: 16 * root.s
            y: 14 * root.s
            spacing: 6 * root.s
            Repeater {
                model: 5
                delegate: Rectangle {
                    width: 36 * root.s
                    height: 2 * root.s
                    radius: height / 2
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: Qt.rgba(0.471, 0.333, 0.216, 0.45) }
                        GradientStop { position: 1; color: Qt.rgba(0.078, 0.059, 0.039, 0.9) }
                    }
                }
            }
        }

        // Knob.
        Shape {
            id: knob
            width: 18 * root.s
            height: 18 * root.s
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 14 * root.s
            ShapePath {
                strokeColor: Qt.rgba(0.102, 0.071, 0.047, 1)
                strokeWidth: 2 * root.s
                fillGradient: RadialGradient {
                    centerX: knob.width / 2; centerY: knob.height / 2; centerRadius: 9 * root.s
                    focalX: knob.width / 2; focalY: knob.height / 2
                    GradientStop { position: 0; color: Qt.rgba(0.753, 0.522, 0.314, 1) }
                    GradientStop { position: 0.5; color: Qt.rgba(0.353, 0.235, 0.125, 1) }
                    GradientStop { position: 1; color: Qt.rgba(0.102, 0.063, 0.039, 1) }
                }
                PathAngleArc { centerX: knob.width / 2; centerY: knob.height / 2; radiusX: knob.width / 2 - root.s; radiusY: knob.height / 2 - root.s; startAngle: 0; sweepAngle: 360 }
            }
        }

        Text {
            objectName: "namePlate"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 8 * root.s
            font.family: "monospace"
            font.pixelSize: Math.max(7 * root.s, 1)
            color: Qt.rgba(0.706, 0.549, 0.353, 0.55)
            text: "VL-16 \u00B7 DAZAVAVO"
        }

        // Lens block, standing out above the housing; its bounds are the beam's lens anchor.
        Item {
            id: lensBlock
            objectName: "lens"
            width: 56 * root.s
            height: 38 * root.s
            anchors.horizontalCenter: parent.horizontalCenter
            y: -28 * root.s

            readonly property real w: width
            readonly property real h: height
            readonly property real rt: 12 * root.s
            readonly property real rb: 19 * root.s

            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: Qt.rgba(0.29, 0.208, 0.145, 1)
                    strokeWidth: 2 * root.s
                    fillGradient: RadialGradient {
                        centerX: lensBlock.w * 0.5; centerY: lensBlock.h * 0.3; centerRadius: 0.7 * lensBlock.h
                        focalX: lensBlock.w * 0.5; focalY: lensBlock.h * 0.3
                        GradientStop { position: 0; color: Qt.rgba(0.353, 0.251, 0.157, 1) }
                        GradientStop { position: 0.5; color: Qt.rgba(0.165, 0.11, 0.063, 1) }
                        GradientStop { position: 1; color: Qt.rgba(0.055, 0.031, 0.016, 1) }
                    }
                    startX: lensBlock.rt; startY: 0
                    PathLine { x: lensBlock.w - lensBlock.rt; y: 0 }
                    PathArc { x: lensBlock.w; y: lensBlock.rt; radiusX: lensBlock.rt; radiusY: lensBlock.rt }
                    PathLine { x: lensBlock.w; y: lensBlock.h - lensBlock.rb }
                    PathArc { x: lensBlock.w - lensBlock.rb; y: lensBlock.h; radiusX: lensBlock.rb; radiusY: lensBlock.rb }
                    PathLine { x: lensBlock.rb; y: lensBlock.h }
                    PathArc { x: 0; y: lensBlock.h - lensBlock.rb; radiusX: lensBlock.rb; radiusY: lensBlock.rb }
                    PathLine { x: 0; y: lensBlock.rt }
                    PathArc { x: lensBlock.rt; y: 0; radiusX: lensBlock.rt; radiusY: lensBlock.rt }
                }
                // Glass.
                ShapePath {
                    strokeColor: "transparent"
                    fillGradient: RadialGradient {
                        centerX: lensBlock.w * 0.5; centerY: lensBlock.h * 0.5 - 0.29 * lensBlock.h + 0.35 * 0.58 * lensBlock.h
                        centerRadius: 0.3 * lensBlock.w
                        focalX: centerX; focalY: centerY
                        GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.95) }
                        GradientStop { position: 0.5; color: root.tint(AppTheme.orange, root.mix(0.65, 0.85, root.lampFlicker)) }
                        GradientStop { position: 1; color: Qt.rgba(0.157, 0.078, 0.039, 0.95) }
                    }
                    PathAngleArc {
                        centerX: lensBlock.w / 2; centerY: lensBlock.h / 2
                        radiusX: 0.27 * lensBlock.w; radiusY: 0.29 * lensBlock.h
                        startAngle: 0; sweepAngle: 360
                    }
                }
                // Highlight.
                ShapePath {
                    strokeColor: "transparent"
                    fillColor: Qt.rgba(1, 1, 1, 0.7)
                    PathAngleArc {
                        centerX: lensBlock.w / 2; centerY: lensBlock.h / 2 - 0.28 * lensBlock.h
                        radiusX: 7 * root.s; radiusY: 2 * root.s
                        startAngle: 0; sweepAngle: 360
                    }
                }
            }
            // Halo, only while the run is active.
            Shape {
                objectName: "lensHalo"
                anchors.fill: parent
                visible: root.isActive
                ShapePath {
                    strokeColor: "transparent"
                    fillGradient: RadialGradient {
                        centerX: lensBlock.w / 2; centerY: lensBlock.h / 2
                        centerRadius: 0.425 * lensBlock.w
                        focalX: centerX; focalY: centerY
                        GradientStop { position: 0; color: root.tint(AppTheme.amber, root.mix(0.2, 0.5, root.lensGlow)) }
                        GradientStop { position: 1; color: "transparent" }
                    }
                    PathAngleArc {
                        centerX: lensBlock.w / 2; centerY: lensBlock.h / 2
                        radiusX: 0.425 * lensBlock.w; radiusY: 0.425 * lensBlock.h
                        startAngle: 0; sweepAngle: 360
                    }
                }
            }
        }
    }
}
