import QtQuick
import QtQuick.Shapes
import Vantorel

// One film reel: a dark disc with an inner ring, six spokes and a brass hub, turned by `angle`.
Item {
    id: root
    property real diameter: 76
    property real angle: 0

    readonly property real d: diameter
    readonly property real hub: 0.21 * d
    readonly property real spoke: 0.5 * d - 0.5 * hub - 0.1 * d

    width: d
    height: d
    rotation: angle

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: Qt.rgba(0.227, 0.165, 0.122, 1)
            strokeWidth: 2
            fillGradient: RadialGradient {
                centerX: root.d / 2; centerY: root.d / 2; centerRadius: root.d / 2
                focalX: root.d / 2; focalY: root.d / 2
                GradientStop { position: 0; color: Qt.rgba(0.165, 0.126, 0.094, 1) }
                GradientStop { position: 0.5; color: Qt.rgba(0.078, 0.063, 0.047, 1) }
                GradientStop { position: 1; color: Qt.rgba(0.039, 0.031, 0.027, 1) }
            }
            PathAngleArc { centerX: root.d / 2; centerY: root.d / 2; radiusX: root.d / 2 - 1; radiusY: root.d / 2 - 1; startAngle: 0; sweepAngle: 360 }
        }
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: 0.1 * root.d
        radius: width / 2
        color: "transparent"
        border.width: 0.09 * root.d
        border.color: Qt.rgba(0, 0, 0, 0.9)
    }
    Repeater {
        model: 6
        delegate: Item {
            required property int index
            anchors.fill: parent
            rotation: index * 60
            Rectangle {
                width: Math.max(0.05 * root.d, 2)
                height: root.spoke
                radius: width / 2
                x: (root.d - width) / 2
                y: root.d / 2 - (root.spoke + root.hub) / 2 - root.spoke / 2
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0.471, 0.333, 0.216, 0.5) }
                    GradientStop { position: 1; color: Qt.rgba(0.157, 0.11, 0.071, 0.9) }
                }
            }
        }
    }
    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: Qt.rgba(0.102, 0.071, 0.047, 1)
            strokeWidth: 2
            fillGradient: RadialGradient {
                centerX: root.d / 2; centerY: root.d / 2; centerRadius: root.hub / 2
                focalX: root.d / 2; focalY: root.d / 2
                GradientStop { position: 0; color: Qt.rgba(0.753, 0.522, 0.314, 1) }
                GradientStop { position: 0.5; color: Qt.rgba(0.416, 0.271, 0.145, 1) }
                GradientStop { position: 1; color: Qt.rgba(0.165, 0.102, 0.063, 1) }
            }
            PathAngleArc { centerX: root.d / 2; centerY: root.d / 2; radiusX: root.hub / 2; radiusY: root.hub / 2; startAngle: 0; sweepAngle: 360 }
        }
    }
}
