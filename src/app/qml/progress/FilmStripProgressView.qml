import QtQuick
import Vantorel

// A strip of film showing the frames of the clip being processed, sliding slowly left, with the
// focus bracket on the frame the progress has reached, then a thin progress bar and one info
// line. It draws what its FilmStripModel says; the model runs the timers and writes the focused
// image to `projectedPreview`, the owner's binding.
Item {
    id: root
    objectName: "filmStrip"

    property real progress: 0
    property int totalItems: 0
    property int processedItems: 0
    property string currentFile
    property string stageLabel
    property var thumbnails: []
    property int activeFrameIndex: 4
    property ImageBinding projectedPreview: null
    property bool isPaused: false
    property string processingStage: "idle"
    property date processingStartedAt

    readonly property FilmStripModel model: strip
    readonly property int frameCount: strip.frameCount

    implicitWidth: 480
    implicitHeight: body.implicitHeight

    FilmStripModel {
        id: strip
        view: root
        progress: root.progress
        totalItems: root.totalItems
        processedItems: root.processedItems
        currentFile: root.currentFile
        stageLabel: root.stageLabel
        thumbnails: root.thumbnails
        activeFrameIndex: root.activeFrameIndex
        projectedPreview: root.projectedPreview
        isPaused: root.isPaused
        processingStage: root.processingStage
        processingStartedAt: root.processingStartedAt
    }

    // The slide as drawn: glides linearly over 0.3 s between steps, snaps where the model says.
    property real shownPhase: 0
    property real phaseTarget: 0
    NumberAnimation {
        id: phaseGlide
        target: root
        property: "shownPhase"
        duration: 300
        easing.type: Easing.Linear
    }
    Connections {
        target: strip
        function onDrawingChanged() {
            const next = strip.effectiveSlidePhase
            if (next === root.phaseTarget) return
            root.phaseTarget = next
            phaseGlide.stop()
            if (strip.slideAnimated && !Motion.reduceMotion) {
                phaseGlide.to = next
                phaseGlide.start()
            } else {
                root.shownPhase = next
            }
        }
        // Out with an ease-out of 0.25 s, back in with an ease-in of 0.35 s.
        function onRerollOpacityChanged() {
            fade.stop()
            const out = strip.rerollOpacity === 0
            fade.to = strip.rerollOpacity
            fade.duration = Motion.reduceMotion ? 0 : (out ? 250 : 350)
            fade.easing.bezierCurve = out ? [0, 0, 0.58, 1, 1, 1] : [0.42, 0, 1, 1, 1, 1]
            fade.start()
        }
    }
    NumberAnimation {
        id: fade
        target: filmBody
        property: "opacity"
        easing.type: Easing.Bezier
    }

    function withAlpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    Column {
        id: body
        width: root.width
        spacing: 12

        Item {
            id: filmBody
            objectName: "filmBody"
            width: parent.width
            height: filmColumn.height + 24

            GradientRect {
                anchors.fill: parent
                radius: 8
                fill: AppTheme.filmFrameGradient
                stroke: AppTheme.filmCopperLine
                strokeWidth: 1
            }

            Column {
                id: filmColumn
                x: 12
                y: 12
                width: parent.width - 24

                SprocketRow { objectName: "sprocketTop" }
                Item { width: 1; height: 8 }
                Item {
                    id: filmWindow
                    objectName: "filmWindow"
                    width: parent.width
                    height: 64
                    clip: true

                    readonly property real q: strip.frameWidthFor(width)
                    readonly property real u: strip.pitchFor(width)

                    Rectangle { anchors.fill: parent; color: "black"; opacity: 0.95 }
                    GradientRect { anchors.fill: parent; fill: AppTheme.warmGlow; opacity: 0.1 }

                    // Frames row: thumbnails, or placeholders outside the model stages.
                    Row {
                        id: framesRow
                        objectName: "framesRow"
                        readonly property bool showsThumbnails: strip.visibleThumbnailCount >= 1
                        x: -(filmWindow.u / 2) - (showsThumbnails ? filmWindow.u * root.shownPhase : 0)
                        height: filmWindow.height
                        Repeater {
                            model: framesRow.showsThumbnails ? root.frameCount + 2 : root.frameCount + 1
                            delegate: Row {
                                id: cellWithDivider
                                required property int index
                                readonly property bool last: index === (framesRow.showsThumbnails ? root.frameCount + 1
                                                                                                 : root.frameCount)
                                height: filmWindow.height
                                Item {
                                    objectName: "cell_" + cellWithDivider.index
                                    width: filmWindow.q
                                    height: filmWindow.height
                                    Item {
                                        anchors.fill: parent
                                        visible: framesRow.showsThumbnails
                                        opacity: 0.85
                                        FilmImage {
                                            objectName: "cellImage_" + cellWithDivider.index
                                            anchors.fill: parent
                                            image: (strip.revision, strip.thumbnailForCell(cellWithDivider.index))
                                        }
                                        GradientRect { anchors.fill: parent; fill: AppTheme.frameShadeGradient }
                                        GradientRect { anchors.fill: parent; fill: AppTheme.filmEdgeGradient }
                                    }
                                    Item {
                                        anchors.fill: parent
                                        visible: !framesRow.showsThumbnails
                                        GradientRect { anchors.fill: parent; fill: AppTheme.filmPlaceholderGradient }
                                        GradientRect { anchors.fill: parent; fill: AppTheme.filmEdgeGradient }
                                    }
                                }
                                Rectangle {
                                    visible: !cellWithDivider.last
                                    width: 1
                                    height: filmWindow.height
                                    color: root.withAlpha(AppTheme.filmBrown, 0.9)
                                }
                            }
                        }
                    }

                    // Focus row: veils over frames not reached yet, the bracket on the active slot.
                    Item {
                        x: -(filmWindow.u / 2)
                        width: filmWindow.width + filmWindow.u
                        height: filmWindow.height
                        Repeater {
                            model: root.frameCount + 1
                            delegate: Item {
                                id: slot
                                required property int index
                                x: index * filmWindow.u
                                width: index < root.frameCount ? filmWindow.q + 1 : filmWindow.q
                                height: filmWindow.height
                                Rectangle {
                                    objectName: "veil_" + slot.index
                                    width: slot.width
                                    height: slot.height
                                    color: AppTheme.filmBlack
                                    opacity: 0.7
                                    visible: (strip.revision, strip.isSlotVeiled(slot.index))
                                }
                                FocusBracket {
                                    objectName: "bracket_" + slot.index
                                    x: 4
                                    y: 4
                                    width: filmWindow.q - 8
                                    height: filmWindow.height - 8
                                    lineWidth: 1.5
                                    visible: (strip.revision, strip.hasBracket(slot.index))
                                }
                            }
                        }
                    }

                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        radius: 2
                        border.color: AppTheme.filmBrownLine
                        border.width: 1
                    }
                }
                Item { width: 1; height: 8 }
                SprocketRow { objectName: "sprocketBottom" }
            }
        }

        // Progress bar: 2 points, the fill easing linearly over 0.3 s.
        Item {
            width: parent.width
            height: 2
            Rectangle { anchors.fill: parent; radius: 1; color: AppTheme.gray20 }
            GradientRect {
                objectName: "progressFill"
                height: parent.height
                width: parent.width * strip.fraction
                radius: 1
                fill: AppTheme.accentGradient
                Behavior on width {
                    enabled: !Motion.reduceMotion
                    NumberAnimation { duration: 300; easing.type: Easing.Linear }
                }
            }
        }

        Text {
            objectName: "infoLine"
            width: parent.width
            leftPadding: 4
            rightPadding: 4
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.family: "monospace"
            font.pixelSize: 10
            color: AppTheme.gray50
            text: strip.infoLine
            textFormat: Text.PlainText
        }
    }

    // 32 holes, three per frame pitch, sliding with the frames.
    component SprocketRow: Item {
        id: sprockets
        x: 4
        width: filmColumn.width - 8
        height: 6
        clip: true
        readonly property real up: (width - (root.frameCount - 1)) / root.frameCount + 1
        readonly property real start: -up / 2 - up * (strip.visibleThumbnailCount >= 2 ? root.shownPhase : 0)
        Repeater {
            model: 32
            delegate: Item {
                required property int index
                x: sprockets.start + (sprockets.up / 3 - 12) / 2 + index * sprockets.up / 3
                width: 12
                height: 6
                Rectangle { y: 1; width: 12; height: 6; radius: 1; color: "black"; opacity: 0.8 }
                Rectangle {
                    width: 12
                    height: 6
                    radius: 1
                    color: AppTheme.filmBlack
                    border.color: AppTheme.filmBrownLine
                    border.width: 0.5
                }
            }
        }
    }
}
