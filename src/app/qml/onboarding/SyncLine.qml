import QtQuick
import QtQuick.Shapes

// One straight segment across the middle of its frame, dashed 4 points on and 5 off.
Shape {
    id: line
    property color strokeColor: "white"
    property real lineWidth: 1.5
    // In points; the shape takes dashes in units of the line width.
    readonly property var dashes: [4, 5]

    ShapePath {
        strokeColor: line.strokeColor
        strokeWidth: line.lineWidth
        fillColor: "transparent"
        strokeStyle: ShapePath.DashLine
        dashPattern: [line.dashes[0] / line.lineWidth, line.dashes[1] / line.lineWidth]
        capStyle: ShapePath.FlatCap
        startX: 0
        startY: line.height / 2
        PathLine { x: line.width; y: line.height / 2 }
    }
}
