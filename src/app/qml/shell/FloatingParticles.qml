import QtQuick
import Vantorel

// Twenty coral particles drifting up and down on one canvas, moved by one timer. The timer
// ends with the screen.
Canvas {
    id: canvas
    objectName: "floatingParticles"

    property var particles: []
    property bool initialized: false
    property real startedAt: 0
    // The canvas's size when the particles were made; later sizes keep the ranges.
    property real rangeHeight: 0

    function uniform(low, high) { return low + Math.random() * (high - low) }

    function start() {
        if (initialized || width <= 0 || height <= 0) return
        initialized = true
        rangeHeight = height
        var made = []
        for (var i = 0; i < 20; ++i) {
            var y = uniform(0, height)
            made.push({ x: uniform(0, width), y: y, opacity: 0, delay: uniform(0, 3000),
                        cycle: uniform(3000, 7000), fromY: y, toY: uniform(0, height),
                        cycleStart: -1, peak: uniform(0.1, 0.3) })
        }
        particles = made
        startedAt = Date.now()
        particleTimer.start()
    }

    onWidthChanged: start()
    onHeightChanged: start()
    Component.onCompleted: start()

    Timer {
        id: particleTimer
        objectName: "particleTimer"
        interval: 33
        repeat: true
        onTriggered: {
            var elapsed = Date.now() - canvas.startedAt
            for (var i = 0; i < canvas.particles.length; ++i) {
                var p = canvas.particles[i]
                var t = elapsed - p.delay
                if (t < 0) continue
                var cycles = Math.floor(t / p.cycle)
                if (cycles !== p.cycleStart) {
                    // A new linear leg towards a new random height each cycle.
                    p.cycleStart = cycles
                    p.fromY = p.y
                    p.toY = canvas.uniform(0, canvas.rangeHeight)
                }
                var f = (t - cycles * p.cycle) / p.cycle
                p.y = p.fromY + (p.toY - p.fromY) * f
                // Ease in and out to the peak over half a cycle, and back.
                var half = (t % p.cycle) / (p.cycle / 2)
                var leg = half <= 1 ? half : 2 - half
                p.opacity = p.peak * (0.5 - 0.5 * Math.cos(Math.PI * leg))
            }
            canvas.requestPaint()
        }
    }

    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        ctx.fillStyle = AppTheme.coral
        for (var i = 0; i < particles.length; ++i) {
            var p = particles[i]
            ctx.globalAlpha = p.opacity
            ctx.beginPath()
            ctx.ellipse(p.x - 2, p.y - 2, 4, 4)
            ctx.fill()
        }
    }
}
