import QtQuick
import QtQuick.Shapes
import Vantorel

// Orange corner brackets in whatever frame it is given: arms of min(30 % of the shorter side,
// 10 points), with a soft orange glow under the strokes.
Item {
    id: bracket
    property real lineWidth: 1.5
    readonly property real arm: Math.min(Math.min(width, height) * 0.3, 10)

    component Corners: ShapePath {
        property real w: bracket.width
        property real h: bracket.height
        property real a: bracket.arm
        fillColor: "transparent"
        capStyle: ShapePath.FlatCap
        joinStyle: ShapePath.MiterJoin
        miterLimit: 10
        startX: 0; startY: a
        PathLine { x: 0; y: 0 }
        PathLine { x: a; y: 0 }
        PathMove { x: w - a; y: 0 }
        PathLine { x: w; y: 0 }
        PathLine { x: w; y: a }
        PathMove { x: w; y: h - a }
        PathLine { x: w; y: h }
        PathLine { x: w - a; y: h }
        PathMove { x: a; y: h }
        PathLine { x: 0; y: h }
        PathLine { x: 0; y: h - a }
    }

    // The glow: wider, faint strokes beneath (Qt Quick here has no blur that the software
    // renderer draws).
    Shape {
        anchors.fill: parent
        opacity: 0.18
        Corners { strokeColor: AppTheme.orange; strokeWidth: bracket.lineWidth + 6 }
    }
    Shape {
        anchors.fill: parent
        opacity: 0.3
        Corners { strokeColor: AppTheme.orange; strokeWidth: bracket.lineWidth + 3 }
    }
    Shape {
        anchors.fill: parent
        Corners { strokeColor: AppTheme.orange; strokeWidth: bracket.lineWidth }
    }
}
