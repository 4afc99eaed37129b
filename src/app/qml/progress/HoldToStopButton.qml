import QtQuick
import QtQuick.Shapes
import Vantorel

// The theatre's transport control: a tap pauses or resumes, a three-second hold stops the run,
// with a red ring filling from 12 o'clock while the hold lasts. The press is a mouse press on
// the whole control; moving the pointer neither restarts nor cancels it.
Item {
    id: root
    objectName: "holdToStop"

    property bool isPaused: false
    property bool isEnabled: true
    signal tap()
    signal stop()

    readonly property HoldToStopController controller: control
    readonly property color standardRed: Qt.rgba(1.0, 0.231, 0.188, 1)
    // The ring as drawn, 0 to 1; it follows the controller's value with the motion it names.
    property real ringProgress: 0

    width: control.ringSize
    height: control.ringSize

    HoldToStopController {
        id: control
        isPaused: root.isPaused
        isEnabled: root.isEnabled
        reduceMotion: Motion.reduceMotion
        onTap: root.tap()
        onStop: root.stop()
        onHoldProgressChanged: {
            ring.stop()
            ring.to = control.holdProgress
            switch (control.ringMotion) {
            case HoldToStopController.Fill:
                ring.duration = control.holdDurationMs
                ring.easing.type = Easing.Linear
                break
            case HoldToStopController.EaseBack:
                ring.duration = 200
                ring.easing.type = Easing.Bezier
                ring.easing.bezierCurve = [0, 0, 0.58, 1, 1, 1]
                break
            case HoldToStopController.SpringBack:
                ring.duration = 500
                ring.easing = control.springEasing
                break
            default:
                root.ringProgress = control.holdProgress
                return
            }
            ring.start()
        }
    }
    NumberAnimation { id: ring; target: root; property: "ringProgress" }

    Item {
        id: stack
        objectName: "holdStack"
        anchors.centerIn: parent
        width: control.ringSize
        height: control.ringSize
        scale: control.isPressed ? 0.95 : 1
        Behavior on scale {
            NumberAnimation { duration: 100; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
        }

        // Track ring.
        Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: Qt.rgba(1, 1, 1, 0.15)
                strokeWidth: 3
                fillColor: "transparent"
                capStyle: ShapePath.FlatCap
                PathAngleArc {
                    centerX: control.ringSize / 2; centerY: control.ringSize / 2
                    radiusX: control.ringSize / 2; radiusY: control.ringSize / 2
                    startAngle: 0; sweepAngle: 360
                }
            }
        }
        // Progress ring, clockwise from the top.
        Shape {
            objectName: "progressRing"
            anchors.fill: parent
            visible: root.ringProgress > 0.0005
            ShapePath {
                strokeColor: root.standardRed
                strokeWidth: 3
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: control.ringSize / 2; centerY: control.ringSize / 2
                    radiusX: control.ringSize / 2; radiusY: control.ringSize / 2
                    startAngle: -90; sweepAngle: 360 * Math.min(1, Math.max(0, root.ringProgress))
                }
            }
        }

        // Face with rim, its shadow beneath and a highlight above.
        Item {
            id: faceArea
            width: control.buttonSize
            height: control.buttonSize
            anchors.centerIn: parent
            Rectangle {
                x: -2; y: 1; width: parent.width + 4; height: parent.height + 4
                radius: width / 2; color: "black"; opacity: 0.3
            }
            Rectangle {
                y: 3; width: parent.width; height: parent.height
                radius: width / 2; color: "black"; opacity: 0.55
            }
            Rectangle {
                objectName: "buttonFace"
                anchors.fill: parent
                radius: width / 2
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0.22, 0.17, 0.11, 1) }
                    GradientStop { position: 1; color: Qt.rgba(0.10, 0.07, 0.04, 1) }
                }
                border.color: Qt.rgba(0.38, 0.27, 0.16, 1)
                border.width: 1.5
            }
            Rectangle {
                width: control.buttonSize * 0.65
                height: control.buttonSize * 0.30
                radius: height / 2
                anchors.horizontalCenter: parent.horizontalCenter
                y: control.buttonSize * 0.12
                color: Qt.rgba(1, 1, 1, 0.14)
            }
        }

        Text {
            objectName: "holdSymbol"
            anchors.centerIn: parent
            font.family: Symbols.fontFamily
            font.pixelSize: 18
            font.bold: true
            text: Symbols.glyph(control.symbolName)
            color: control.isHolding ? root.standardRed : Qt.rgba(0.85, 0.65, 0.40, 1)
            Behavior on color {
                ColorAnimation { duration: 150; easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
            }
            textFormat: Text.PlainText
        }
    }

    MouseArea {
        objectName: "holdArea"
        anchors.fill: stack
        enabled: root.isEnabled
        preventStealing: true
        onPressed: control.pressChanged()
        onPositionChanged: control.pressChanged()
        onReleased: control.pressEnded()
        onCanceled: control.pressEnded()
    }

    Accessible.role: Accessible.Button
    Accessible.name: control.accessibleName
    Accessible.description: control.accessibleHint
}
