import QtQuick

// A small spinning arc: the progress indicator of a running share or re-secure.
Item {
    id: dot
    property real size: 12
    property color color: "white"
    implicitWidth: size
    implicitHeight: size
    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = dot.color
            ctx.lineWidth = Math.max(1.5, dot.size / 7)
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, width / 2 - ctx.lineWidth, 0, Math.PI * 1.5)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            running: dot.visible
            from: 0; to: 360; duration: 900
            loops: Animation.Infinite
        }
    }
}
