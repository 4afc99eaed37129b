import QtQuick
import Vantorel

// "Ready to Search" with a green dot that breathes between opacity 1 at scale 1 and opacity 0.4
// at scale 1.2 over a second once `readyPulse` turns on; still under reduce motion. On screen it
// turns the sidebar's pulse flag on (`pulseStarted`), never off. A card that comes on screen with
// the flag already on shows the pulsed look without starting a new animation.
Item {
    id: card
    objectName: "readyToSearchCard"
    property bool readyPulse: false
    property bool reduceMotion: Motion.reduceMotion
    readonly property bool pulsed: readyPulse && !reduceMotion
    // Set by a change of the flag while on screen: only a change animates.
    property bool animating: false
    property bool onScreen: false
    signal pulseStarted()
    width: parent ? parent.width : 240
    height: column.implicitHeight + 32
    onReadyPulseChanged: if (readyPulse && onScreen) animating = true
    onPulsedChanged: if (!pulseAnimation.running) settle()
    Component.onCompleted: {
        onScreen = true
        settle()
        if (!readyPulse) pulseStarted()
    }
    function settle() {
        dot.opacity = pulsed ? 0.4 : 1
        dot.scale = pulsed ? 1.2 : 1
    }

    GradientRect {
        anchors.fill: parent
        radius: 12
        fill: AppTheme.accentWashSoftGradient
        stroke: AppTheme.coral30
        strokeWidth: 1
    }

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 8
        Row {
            spacing: 8
            Rectangle {
                id: dot
                objectName: "readyDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: AppTheme.green
                SequentialAnimation {
                    id: pulseAnimation
                    objectName: "readyPulseAnimation"
                    running: card.animating && card.pulsed
                    loops: Animation.Infinite
                    ParallelAnimation {
                        NumberAnimation { target: dot; property: "opacity"; from: 1; to: 0.4; duration: 1000; easing.type: Easing.InOutQuad }
                        NumberAnimation { target: dot; property: "scale"; from: 1; to: 1.2; duration: 1000; easing.type: Easing.InOutQuad }
                    }
                    ParallelAnimation {
                        NumberAnimation { target: dot; property: "opacity"; from: 0.4; to: 1; duration: 1000; easing.type: Easing.InOutQuad }
                        NumberAnimation { target: dot; property: "scale"; from: 1.2; to: 1; duration: 1000; easing.type: Easing.InOutQuad }
                    }
                    onRunningChanged: if (!running) card.settle()
                }
            }
            Text { text: "Ready to Search"; font.pixelSize: 13; font.weight: Font.DemiBold; color: AppTheme.textPrimary }
        }
        Text {
            width: parent.width
            text: "All videos have been analyzed and indexed"
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: AppTheme.textSecondary
        }
    }
}
