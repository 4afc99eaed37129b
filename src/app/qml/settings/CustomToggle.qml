import QtQuick
import Vantorel

// The settings' switch: a 44 by 24 track, the accent gradient while on and the glass gradient
// while off, with a white knob 10 points right or left of centre. Pressing the graphic flips
// `checked` with a spring (an immediate change with reduced motion); the owner writes the new
// value on `toggled`.
Item {
    id: toggle
    property bool checked: false
    signal toggled(bool checked)

    implicitWidth: 44
    implicitHeight: 24

    GradientRect {
        anchors.fill: parent
        radius: 16
        fill: AppTheme.panelGradientStrong
    }
    GradientRect {
        objectName: "toggleTrackOn"
        anchors.fill: parent
        radius: 16
        fill: AppTheme.accentGradient
        opacity: toggle.checked ? 1 : 0
        Behavior on opacity {
            enabled: !Motion.reduceMotion
            SpringAnimation { spring: 4.4; damping: 0.42; epsilon: 0.01 }
        }
    }
    Rectangle {
        objectName: "toggleKnob"
        width: 20
        height: 20
        radius: 10
        color: AppTheme.white
        y: (toggle.height - height) / 2
        x: (toggle.width - width) / 2 + (toggle.checked ? 10 : -10)
        Behavior on x {
            enabled: !Motion.reduceMotion
            SpringAnimation { spring: 4.4; damping: 0.42; epsilon: 0.05 }
        }
    }
    TapHandler {
        onTapped: toggle.toggled(!toggle.checked)
    }
}
