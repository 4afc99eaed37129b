import QtQuick
import Qt5Compat.GraphicalEffects
import Vantorel

// A processing run as a small cinema: the frame being worked on projected on a screen framed by
// a glow in its colours, an audience, the film strip, and a projector whose beam reaches up to
// the screen and which carries the hold-to-stop control. The scene's state is its TheaterModel.
Item {
    id: root
    objectName: "theater"

    property real progress: 0
    property string currentFile
    property int totalFiles: 0
    property int processedFiles: 0
    property string stageLabel
    property string processingStage: "idle"
    property var thumbnails: []
    property bool isPaused: false
    // The two optional actions, as functions or null.
    property var pauseToggle: null
    property var cancel: null
    property bool controlsEnabled: false
    property date processingStartedAt
    // Whether the run is known to have completed; the screen's completion state waits for it.
    property bool runCompleted: true

    readonly property TheaterModel model: theater
    readonly property bool hasControls: !!pauseToggle || !!cancel

    TheaterModel {
        id: theater
        view: root
        progress: root.progress
        currentFile: root.currentFile
        processingStage: root.processingStage
        spaceWidth: root.width
        spaceHeight: root.height
    }

    // The projected image's opacity as drawn: out with an ease-out, in with an ease-in.
    property real shownScreenOpacity: 1
    NumberAnimation {
        id: screenFade
        target: root
        property: "shownScreenOpacity"
    }
    Connections {
        target: theater
        function onScreenOpacityChanged() {
            screenFade.stop()
            screenFade.to = theater.screenOpacity
            screenFade.duration = theater.screenFadeMs
            screenFade.easing.type = theater.screenFadeEasesIn ? Easing.InQuad : Easing.OutQuad
            screenFade.start()
        }
    }

    Rectangle { anchors.fill: parent; color: AppTheme.filmBlack }
    GradientRect { anchors.fill: parent; fill: AppTheme.theaterBackdropGradient }
    GradientRect { anchors.fill: parent; fill: AppTheme.theaterGlow; opacity: 0.5 }

    Item {
        id: stage
        objectName: "theaterStage"
        width: theater.stageWidth
        height: theater.stageHeight
        anchors.centerIn: parent

        BeamAnchors {
            id: beamAnchors
            stage: stage
            screenItem: screen
            lensItem: projector.lensItem
        }

        // Behind the stage's content: the beam from the lens to the bottom of the screen.
        Item {
            id: beamLayer
            objectName: "beamLayer"
            anchors.fill: parent
            readonly property var placement: (theater.beamOn, theater.screenWidth, theater.beamFootLimit,
                                              theater.beamPlacement(beamAnchors.hasScreen, beamAnchors.screen,
                                                                    beamAnchors.hasLens, beamAnchors.lens,
                                                                    width, height))
            Loader {
                id: beamLoader
                objectName: "beamLoader"
                active: theater.beamOn && beamLayer.placement.visible
                x: beamLayer.placement.x
                y: beamLayer.placement.y
                width: beamLayer.placement.width
                height: beamLayer.placement.height
                sourceComponent: ProjectorBeam {
                    dust: theater.dust
                    topWidth: beamLayer.placement.topWidth
                    bottomWidth: beamLayer.placement.bottomWidth
                    beamColors: theater.paletteColors
                }
            }
        }

        Item {
            id: screenBlock
            width: parent.width
            height: theater.screenHeight + 18

            RectangularGlow {
                anchors.fill: screen
                glowRadius: 50
                spread: 0
                cornerRadius: glowRadius
                color: Qt.rgba(1.0, 0.92, 0.67, 0.1)
            }
            ProjectionScreen {
                id: screen
                y: 18
                width: theater.screenWidth
                height: theater.screenHeight
                anchors.horizontalCenter: parent.horizontalCenter
                progress: root.progress
                previewImage: theater.projectedPreview
                isProcessingStage: theater.isModelStage
                ambilightColors: theater.paletteColors
                ambilightIntensity: theater.isModelStage ? 1 : 0
                imageOpacity: root.shownScreenOpacity
                runCompleted: root.runCompleted
            }
        }

        Item {
            id: lowerBlock
            anchors.top: screenBlock.bottom
            anchors.bottom: parent.bottom
            anchors.bottomMargin: theater.bottomInset
            width: parent.width

            readonly property real fixedHeight: theater.audienceGap + audienceSlot.height + 16 + controls.height
            readonly property real secondSpacer: 16 + Math.max(0, Math.min(8, height - fixedHeight))

            Column {
                id: lowerColumn
                anchors.horizontalCenter: parent.horizontalCenter
                // Never up over the screen: a column taller than its block runs into the bottom inset.
                y: Math.max(0, (lowerBlock.height - height) / 2)

                Item { width: 1; height: theater.audienceGap }
                // Scaled about its bottom centre without changing its place in the column.
                Item {
                    id: audienceSlot
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: audience.width
                    height: audience.height
                    TheaterAudience {
                        id: audience
                        audienceAnimations: theater.audienceAnimations
                        scale: theater.audienceScale
                        transformOrigin: Item.Bottom
                    }
                }
                Item { width: 1; height: lowerBlock.secondSpacer }
                Column {
                    id: controls
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 12
                    FilmStripProgressView {
                        id: strip
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: theater.stripWidth
                        progress: root.progress
                        totalItems: root.totalFiles
                        processedItems: root.processedFiles
                        currentFile: root.currentFile
                        stageLabel: root.stageLabel
                        thumbnails: root.thumbnails
                        activeFrameIndex: 4
                        projectedPreview: theater.projectedPreview
                        isPaused: root.isPaused
                        processingStage: root.processingStage
                        processingStartedAt: root.processingStartedAt
                    }
                    Item {
                        id: projectorGroup
                        z: 2
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: projector.width
                        height: projector.height + 4
                        ProjectorView {
                            id: projector
                            isActive: root.progress < 100
                            scale_: 0.5
                            isPaused: root.isPaused
                        }
                        Loader {
                            objectName: "holdToStopSlot"
                            active: root.hasControls
                            scale: 0.7
                            x: (projector.width - width) / 2
                            y: (projector.height - height) / 2 - 16
                            sourceComponent: HoldToStopButton {
                                isPaused: root.isPaused
                                isEnabled: root.controlsEnabled
                                onTap: if (root.pauseToggle) root.pauseToggle()
                                onStop: if (root.cancel) root.cancel()
                            }
                        }
                    }
                }
            }
        }
    }
}
