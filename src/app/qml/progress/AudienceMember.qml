import QtQuick
import Vantorel

// One seat with its viewer: the seat back and cushion, and the viewer's head and shoulders
// sitting 12 × scale above the seat's base.
Item {
    id: root
    property real delay: 0
    property real scale_: 1
    property real bobOffset: 0
    property real headRotation: 0

    readonly property real s: scale_
    width: 14 * s
    height: 16 * s

    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    Column {
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 12 * root.s
            height: 10 * root.s
            radius: 2
            border.width: 1
            border.color: root.tint(AppTheme.red, 0.8)
            gradient: Gradient {
                GradientStop { position: 0; color: root.tint(AppTheme.red, 0.6) }
                GradientStop { position: 1; color: root.tint(AppTheme.coral, 0.4) }
            }
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 14 * root.s
            height: 6 * root.s
            radius: 1
            border.width: 0.5
            border.color: root.tint(AppTheme.red, 0.7)
            gradient: Gradient {
                GradientStop { position: 0; color: root.tint(AppTheme.coral, 0.7) }
                GradientStop { position: 1; color: root.tint(AppTheme.red, 0.6) }
            }
        }
    }

    Column {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12 * root.s - root.bobOffset
        anchors.horizontalCenter: parent.horizontalCenter
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 6 * root.s
            height: 6 * root.s
            radius: width / 2
            rotation: root.headRotation
            gradient: Gradient {
                GradientStop { position: 0; color: AppTheme.gray20 }
                GradientStop { position: 1; color: AppTheme.gray15 }
            }
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 8 * root.s
            height: 4 * root.s
            radius: 1
            gradient: Gradient {
                GradientStop { position: 0; color: AppTheme.gray15 }
                GradientStop { position: 1; color: AppTheme.gray08 }
            }
        }
    }
}
