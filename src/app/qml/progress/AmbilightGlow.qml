import QtQuick
import Qt5Compat.GraphicalEffects
import Vantorel

// The glow around the projection screen: four washes of the frame's colours, each fading to
// clear from one edge, blurred together.
Item {
    id: root
    property var colors: []
    property real intensity: 1

    readonly property var light: TheaterRules.lightColors(colors)
    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    Item {
        id: washes
        anchors.fill: parent
        // The software renderer has no blur: the washes are drawn as they are.
        visible: GraphicsInfo.api === GraphicsInfo.Software
        opacity: visible ? root.intensity : 1
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: root.tint(root.light[0], 0.6) }
                GradientStop { position: 1; color: "transparent" }
            }
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: root.tint(root.light[1], 0.6) }
                GradientStop { position: 1; color: "transparent" }
            }
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: root.tint(root.light[2], 0.55) }
            }
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: root.tint(root.light[1], 0.5) }
            }
        }
    }
    FastBlur {
        objectName: "ambilightBlur"
        visible: !washes.visible
        anchors.fill: washes
        source: washes
        radius: Math.max(0.14 * Math.min(root.width, root.height), 24)
        opacity: root.intensity
        cached: true
        transparentBorder: true
    }
}
