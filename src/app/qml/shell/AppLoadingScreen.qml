import QtQuick
import Qt5Compat.GraphicalEffects
import Vantorel

// The launch screen over the launch values: brand, active phase, progress, phase dots or, on a
// first-run download, the panel along the bottom edge.
Item {
    id: screen
    objectName: "appLoadingScreen"

    // The application's LoadingScreenModel.
    property var model: null
    // Read once, just after the screen is first shown.
    property bool isLoading: true
    signal quitRequested()
    // Asked once while loading: the window's buttons are hidden (the main window shows them again).
    signal hideWindowButtonsRequested()

    property real gradientRotation: 0
    property bool phaseDotPulse: false

    readonly property bool firstRun: model ? model.isFirstRunDownload : false

    Rectangle {
        anchors.fill: parent
        color: AppTheme.nearBlack
    }

    // The backdrop: two gradients, the second's hue turning with the rotation.
    Item {
        id: backdrop
        anchors.fill: parent
        GradientRect {
            anchors.fill: parent
            fill: AppTheme.backdropGradient
        }
        GradientRect {
            id: panelLayer
            anchors.fill: parent
            fill: AppTheme.panelGradient
            opacity: 0.5
            visible: false
        }
        HueSaturation {
            objectName: "backdropHue"
            anchors.fill: parent
            source: panelLayer
            opacity: 0.5
            hue: (screen.gradientRotation * 0.5 % 360) / 180
        }
    }

    NumberAnimation {
        id: rotationAnimation
        target: screen
        property: "gradientRotation"
        from: 0
        to: 360
        duration: 8000
        loops: Animation.Infinite
    }

    // The area above the first-run panel.
    Item {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: screen.firstRun ? panel.top : parent.bottom

        FloatingParticles {
            id: particles
            anchors.fill: parent
        }

        Column {
            id: card
            objectName: "loadingCard"
            anchors.centerIn: parent
            width: Math.min(420, content.width) - 40
            spacing: 48

            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 24
                // The brand mark: a film glyph on the accent, glowing.
                Item {
                    objectName: "loadingLogo"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 96
                    height: 96
                    Rectangle {
                        anchors.centerIn: parent
                        width: 116
                        height: 116
                        radius: 40
                        color: AppTheme.accentGlow
                    }
                    GradientRect {
                        anchors.centerIn: parent
                        width: 80
                        height: 80
                        radius: 20
                        fill: AppTheme.accentGradient
                    }
                    Text {
                        anchors.centerIn: parent
                        font.family: Symbols.fontFamily
                        font.pixelSize: 48
                        color: "white"
                        text: Symbols.glyph("film.fill")
                        textFormat: Text.PlainText
                    }
                }
                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 8
                    Text {
                        id: title
                        objectName: "loadingTitle"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Vantorel"
                        font.pixelSize: 36
                        font.bold: true
                        color: AppTheme.coral
                        // The software renderer draws no effects: plain coral there.
                        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
                        layer.effect: LinearGradient {
                            start: Qt.point(0, 0)
                            end: Qt.point(title.width, 0)
                            gradient: Gradient {
                                GradientStop { position: 0; color: AppTheme.coral }
                                GradientStop { position: 1; color: AppTheme.textAccent }
                            }
                        }
                    }
                    Text {
                        objectName: "loadingSubtitle"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "AI-Powered Video Organization"
                        font.pixelSize: 14
                        color: AppTheme.textSecondary
                    }
                }
            }

            Item {
                objectName: "phaseSection"
                visible: screen.model ? screen.model.hasPhaseSection : false
                width: parent.width
                height: 100
                Column {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 16
                    Row {
                        id: phaseRow
                        objectName: "phaseRow"
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 12
                        property string phaseId: screen.model ? screen.model.currentPhaseId : ""
                        onPhaseIdChanged: phaseEnter.restart()
                        NumberAnimation {
                            id: phaseEnter
                            target: phaseRow
                            property: "opacity"
                            from: 0
                            to: 1
                            duration: 300
                        }
                        Text {
                            objectName: "phaseIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            font.family: Symbols.fontFamily
                            font.pixelSize: 20
                            color: AppTheme.textAccent
                            text: Symbols.glyph(screen.model ? screen.model.displayedPhaseIcon : "")
                            textFormat: Text.PlainText
                        }
                        Text {
                            objectName: "phaseName"
                            anchors.verticalCenter: parent.verticalCenter
                            font.pixelSize: 18
                            color: AppTheme.textPrimary
                            text: screen.model ? screen.model.displayedPhaseName : ""
                            textFormat: Text.PlainText
                        }
                    }
                    Row {
                        objectName: "modelChips"
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 8
                        opacity: screen.model && screen.model.isModelLoadingPhase ? 1 : 0
                        visible: opacity > 0
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                        Repeater {
                            model: screen.model ? screen.model.modelChips : []
                            Rectangle {
                                objectName: "modelChip"
                                width: chipLabel.implicitWidth + 24
                                height: chipLabel.implicitHeight + 12
                                radius: height / 2
                                color: AppTheme.coral10
                                border.width: 1
                                border.color: AppTheme.coral30
                                Text {
                                    id: chipLabel
                                    anchors.centerIn: parent
                                    text: modelData
                                    font.pixelSize: 11
                                    color: AppTheme.textWarm
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 12
                Item {
                    id: bar
                    objectName: "progressBar"
                    width: parent.width
                    height: 8
                    Rectangle {
                        anchors.fill: parent
                        radius: 4
                        color: Qt.rgba(AppTheme.gray10.r, AppTheme.gray10.g, AppTheme.gray10.b, 0.5)
                        border.width: 1
                        border.color: AppTheme.borderSubtle
                    }
                    Item {
                        anchors.fill: parent
                        clip: true
                        readonly property real fillWidth: Math.max(0, bar.width * (screen.model ? screen.model.clampedProgress : 0))
                        GradientRect {
                            objectName: "progressFill"
                            width: parent.fillWidth
                            height: parent.height
                            radius: 4
                            fill: AppTheme.accentGradient
                        }
                        Item {
                            width: 100
                            height: parent.height
                            clip: true
                            GradientRect {
                                objectName: "progressHighlight"
                                visible: screen.model ? screen.model.showsHighlight : false
                                x: parent.parent.fillWidth - 50
                                width: 100
                                height: parent.height
                                radius: 4
                                fill: AppTheme.shimmerGradient
                            }
                        }
                    }
                }
                Item {
                    width: parent.width
                    height: percent.implicitHeight
                    Text {
                        id: percent
                        objectName: "percentText"
                        anchors.right: parent.right
                        text: screen.model ? screen.model.percentText : "0%"
                        font.pixelSize: 14
                        font.family: "monospace"
                        color: AppTheme.textAccent
                        textFormat: Text.PlainText
                    }
                }
            }

            Row {
                objectName: "phaseDots"
                visible: !screen.firstRun
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                Repeater {
                    model: screen.model ? screen.model.phaseDots : []
                    GradientRect {
                        objectName: "phaseDot"
                        readonly property string state_: modelData.state
                        width: modelData.width
                        height: 6
                        radius: 4
                        fill: state_ === "done" ? AppTheme.coral
                              : state_ === "active" ? AppTheme.accentGradient : AppTheme.gray30
                        opacity: 1
                        SequentialAnimation on opacity {
                            running: parent.state_ === "active" && screen.phaseDotPulse
                            loops: Animation.Infinite
                            NumberAnimation { to: 0.5; duration: 1000; easing.type: Easing.InOutQuad }
                            NumberAnimation { to: 1; duration: 1000; easing.type: Easing.InOutQuad }
                        }
                    }
                }
            }
        }
    }

    Column {
        id: panel
        objectName: "firstRunPanel"
        visible: screen.firstRun
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(360, screen.width - 40)
        spacing: 6
        height: visible ? implicitHeight : 0

        Text {
            objectName: "firstRunExplanation"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: AppTheme.textSecondary
            text: screen.model ? screen.model.explanationText : ""
            textFormat: Text.PlainText
        }
        Text {
            objectName: "gigabyteLine"
            visible: screen.model ? screen.model.showsGigabyteLine : false
            anchors.horizontalCenter: parent.horizontalCenter
            font.pixelSize: 12
            font.family: "monospace"
            color: AppTheme.textTertiary
            text: screen.model ? screen.model.gigabyteLine : ""
            textFormat: Text.PlainText
        }
        Rectangle {
            objectName: "diskWarning"
            visible: screen.model ? screen.model.hasDiskWarning : false
            width: parent.width
            height: warningRow.implicitHeight + 16
            radius: 8
            color: AppTheme.warningFill
            border.width: 1
            border.color: AppTheme.warningBorder
            Row {
                id: warningRow
                x: 12
                y: 8
                width: parent.width - 24
                spacing: 8
                Text {
                    font.family: Symbols.fontFamily
                    font.pixelSize: 14
                    color: "orange"
                    text: Symbols.glyph("exclamationmark.triangle.fill")
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "diskWarningText"
                    width: parent.width - 30
                    wrapMode: Text.WordWrap
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: AppTheme.textPrimary
                    text: screen.model ? screen.model.diskWarning : ""
                    textFormat: Text.PlainText
                }
            }
        }
        Text {
            objectName: "quitButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Quit"
            font.pixelSize: 12
            color: AppTheme.textTertiary
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                cursorShape: Qt.PointingHandCursor
                onClicked: screen.quitRequested()
            }
        }
    }

    Component.onCompleted: {
        rotationAnimation.start()
        phaseDotPulse = true
        Qt.callLater(function() { if (screen.isLoading) screen.hideWindowButtonsRequested() })
    }
}
