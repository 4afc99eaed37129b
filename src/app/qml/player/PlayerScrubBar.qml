import QtQuick
import Vantorel

// The scrub bar: track, played fill and scene gaps in one painted item, the knob above it, a
// press-and-drag that scrubs (a click is a drag of no length), and the preview frame that
// follows the pointer.
Item {
    id: bar
    property var controls: null
    property var model: null
    property real progress: 0
    readonly property bool hovering: controls ? controls.isHoveringProgress : false
    readonly property real barHeight: hovering ? 10 : 6

    height: 20

    ScrubBarTrack {
        id: track
        objectName: "scrubBarTrack"
        anchors.fill: parent
        barHeight: bar.barHeight
        progress: bar.progress
        totalDuration: bar.controls ? bar.controls.totalDuration : 0
        sceneStarts: bar.controls ? bar.controls.sceneStarts : []
        trackColor: Qt.rgba(AppTheme.textPrimary.r, AppTheme.textPrimary.g, AppTheme.textPrimary.b, 0.25)
        fill: AppTheme.accentGradient
        Behavior on barHeight { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
    }

    Rectangle {
        id: knob
        objectName: "scrubKnob"
        property real side: bar.hovering ? 16 : 12
        width: side
        height: side
        radius: side / 2
        // A progress that is not a number (a clip without a length) leaves the knob at the start.
        x: (isFinite(bar.progress) ? Math.max(0, Math.min(1, bar.progress)) : 0) * bar.width - side / 2
        y: (bar.height - side) / 2
        color: AppTheme.textPrimary
        opacity: bar.hovering ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        Behavior on side { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
    }

    // The continuous hover of the bar itself.
    Item {
        id: hoverBand
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: bar.barHeight + 4
        HoverHandler {
            id: barHover
            onPointChanged: if (hovered && bar.controls) bar.controls.handleBarHover(point.position.x, hoverBand.width)
            onHoveredChanged: if (!hovered && bar.controls) bar.controls.barHoverEnded()
        }
    }

    // The 20-point area.
    HoverHandler {
        onHoveredChanged: if (bar.controls) bar.controls.handleBarAreaHover(hovered)
    }

    MouseArea {
        objectName: "scrubArea"
        anchors.fill: parent
        preventStealing: true
        onPressed: (mouse) => { if (bar.controls) bar.controls.scrubChanged(mouse.x, width) }
        onPositionChanged: (mouse) => { if (pressed && bar.controls) bar.controls.scrubChanged(mouse.x, width) }
        onReleased: (mouse) => { if (bar.controls) bar.controls.scrubEnded(mouse.x, width) }
    }

    Rectangle {
        id: preview
        objectName: "scrubPreview"
        visible: bar.hovering && bar.model !== null && bar.model.hasPreviewFrame
        width: previewColumn.implicitWidth + 12
        height: previewColumn.implicitHeight + 12
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.88)
        x: {
            if (!bar.controls) return 0
            const fraction = bar.controls.hoverFraction  // the offset follows it
            return bar.width / 2 + bar.controls.previewOffset(bar.width) - width / 2
        }
        y: hoverBand.y + hoverBand.height - 8 - height
        Column {
            id: previewColumn
            anchors.centerIn: parent
            spacing: 3
            FilmImage {
                objectName: "scrubPreviewImage"
                width: 148
                height: 83
                image: bar.model ? bar.model.previewFrameImage : undefined
            }
            Text {
                objectName: "scrubPreviewTitle"
                width: 136
                visible: text.length > 0
                text: bar.controls ? bar.controls.previewTitle : ""
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: AppTheme.textPrimary
                textFormat: Text.PlainText
            }
            Text {
                objectName: "scrubPreviewClock"
                anchors.horizontalCenter: parent.horizontalCenter
                text: bar.controls ? bar.controls.previewClock : ""
                font.pixelSize: 10
                font.weight: Font.Medium
                color: Qt.rgba(AppTheme.textPrimary.r, AppTheme.textPrimary.g, AppTheme.textPrimary.b, 0.7)
                textFormat: Text.PlainText
            }
        }
    }
}
