import QtQuick
import Qt5Compat.GraphicalEffects
import Vantorel

// The second page: the scanner's projector view fed a scripted, endless processing run, over
// the headline. The theatre is a picture here: no input, nothing announced.
Item {
    id: page
    objectName: "onboardingTheaterPage"
    property bool isActive: false
    readonly property TheaterDemo demo: demo

    TheaterDemo {
        id: demo
        isActive: page.isActive
    }
    StaggeredReveal { id: reveal; isActive: page.isActive; delay: 0 }
    onIsActiveChanged: OnboardingRules.hideFromAccessibility(theaterFrame)

    Column {
        id: content
        x: 48
        width: Math.max(0, page.width - 96)
        y: Math.max(8, (page.height - height) / 2)

        Item {
            id: theaterFrame
            objectName: "theaterFrame"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(860, content.width)
            height: 440
            enabled: false
            clip: true
            // The software renderer draws no shader effects: there the bare layer clips to the frame.
            readonly property bool masked: GraphicsInfo.api !== GraphicsInfo.Software
            opacity: reveal.revealOpacity
            transform: Translate { y: reveal.offset }
            Component.onCompleted: OnboardingRules.hideFromAccessibility(theaterFrame)

            TheaterProgressView {
                id: theater
                objectName: "onboardingTheater"
                anchors.fill: parent
                progress: demo.progress
                currentFile: demo.currentFile
                totalFiles: demo.totalFiles
                processedFiles: demo.processedFiles
                stageLabel: demo.stageLabel
                processingStage: demo.processingStage
                thumbnails: demo.thumbnails
                isPaused: false
                controlsEnabled: false
                layer.enabled: true
                layer.effect: theaterFrame.masked ? fadeEffect : null
            }
            Component {
                id: fadeEffect
                OpacityMask { maskSource: fadeMask }
            }
            // Rounded corners and the fade into the page, in one mask.
            Rectangle {
                id: fadeMask
                anchors.fill: parent
                radius: 20
                visible: false
                gradient: Gradient {
                    GradientStop { position: 0.0; color: "white" }
                    GradientStop { position: 0.82; color: "white" }
                    GradientStop { position: 1.0; color: "transparent" }
                }
            }
        }
        Item { width: 1; height: 12 }
        OnboardingHeadline {
            width: content.width
            title: "It's showtime."
            subtitle: "Point Vantorel at a folder — it scans, cuts, and describes every clip, entirely on device."
            isActive: page.isActive
        }
    }
}
