import QtQuick
import Qt5Compat.GraphicalEffects
import Vantorel

// The clip player of the detail pane, inline (a box of at least 16:9, at most 740 high, round
// corners) or in full screen: the video surface or what stands for it (loading, error, poster,
// black), the centre play button, the controls panel with its scene card, and the source badge.
// The pane's state, the playback core, the source chain and the controls come from the embedder.
Item {
    id: root
    objectName: "videoPlayerView"

    property var pane: null
    property var model: null
    property var chain: null
    property var controls: null
    // The clip's length as display text, shown after the slash.
    property string duration: ""
    // Played fraction, 0 to 1, from the embedding pane.
    property real progress: 0
    signal toggleFullscreen()

    readonly property bool isFullscreen: model ? model.isFullscreen : false
    readonly property bool showControls: pane ? pane.showControls : false
    readonly property bool isPlaying: pane ? pane.isPlaying : false
    readonly property string surface: model ? model.surface : "black"
    // A clip that cannot be played offers no transport control that pretends it can.
    readonly property bool playable: surface !== "error"
    readonly property bool effects: GraphicsInfo.api !== GraphicsInfo.Software

    Component.onCompleted: {
        if (!isFullscreen && pane) pane.showControls = true
        if (chain) chain.viewAppeared()
    }
    Component.onDestruction: if (chain) chain.viewDisappeared()

    Item {
        id: frame
        objectName: "playerFrame"
        readonly property size box: root.model && !root.isFullscreen
                                    ? root.model.inlineBoxSize(Qt.size(root.width, root.height))
                                    : Qt.size(root.width, root.height)
        anchors.centerIn: parent
        width: box.width
        height: box.height
        clip: true
        // Round corners inline; the software renderer has no shader effects and keeps them square.
        layer.enabled: root.effects && !root.isFullscreen
        layer.effect: OpacityMask {
            maskSource: Rectangle { width: frame.width; height: frame.height; radius: 16 }
        }

        Rectangle { anchors.fill: parent; color: "black" }

        Loader {
            id: surfaceLoader
            anchors.fill: parent
            sourceComponent: {
                switch (root.surface) {
                case "video": return videoSurface
                case "loading": return loadingSurface
                case "error": return errorSurface
                case "poster": return posterSurface
                default: return null
                }
            }
        }

        Component {
            id: videoSurface
            PlayerSurface {
                controller: root.pane ? root.pane.playerObject : null
                model: root.model
            }
        }
        Component {
            id: loadingSurface
            Column {
                objectName: "loadingLabel"
                anchors.centerIn: parent
                spacing: 10
                Item {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 32
                    height: 32
                    Repeater {
                        model: 8
                        Rectangle {
                            required property int index
                            x: 14 + 12 * Math.cos(index * Math.PI / 4)
                            y: 14 + 12 * Math.sin(index * Math.PI / 4)
                            width: 4
                            height: 4
                            radius: 2
                            color: AppTheme.textSecondary
                            opacity: 0.25 + 0.75 * index / 7
                        }
                    }
                    RotationAnimator on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
                }
                Text {
                    objectName: "loadingLabelText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.chain ? root.chain.loadingText : ""
                    font.pixelSize: 13
                    color: AppTheme.textSecondary
                    textFormat: Text.PlainText
                }
            }
        }
        Component {
            id: errorSurface
            Rectangle {
                objectName: "errorPanel"
                color: Qt.rgba(0, 0, 0, 0.4)
                Column {
                    anchors.centerIn: parent
                    spacing: 8
                    SymbolText {
                        anchors.horizontalCenter: parent.horizontalCenter
                        symbol: "exclamationmark.triangle.fill"
                        size: 14
                        color: AppTheme.gold
                    }
                    Text {
                        objectName: "errorLabelText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Unable to load video")
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: AppTheme.textPrimary
                    }
                    // Why: the original's old place, or where else the clip could not be found.
                    Text {
                        objectName: "errorDetailText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(implicitWidth, frame.width - 48)
                        visible: text !== ""
                        text: root.model && !root.model.playbackFailed ? root.model.loadError : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 12
                        color: AppTheme.textSecondary
                    }
                }
            }
        }
        Component {
            id: posterSurface
            FilmImage {
                objectName: "posterImage"
                image: root.model ? root.model.previewImage : undefined
            }
        }

        // The centre button; not over the error panel, whose text it would cover.
        Item {
            id: bigPlayButton
            objectName: "bigPlayButton"
            anchors.centerIn: parent
            width: 88
            height: 88
            visible: opacity > 0
            opacity: root.showControls && root.playable ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 150 } }
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Qt.rgba(0, 0, 0, 0.32 + 0.3 * 0.2)
                border.width: 1
                border.color: Qt.rgba(AppTheme.textPrimary.r, AppTheme.textPrimary.g, AppTheme.textPrimary.b, 0.18)
            }
            SymbolText {
                objectName: "bigPlayButtonSymbol"
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: root.isPlaying ? 0 : 3
                symbol: root.isPlaying ? "pause.fill" : "play.fill"
                size: 38
                font.weight: Font.DemiBold
                color: AppTheme.textPrimary
            }
            MouseArea {
                anchors.fill: parent
                onClicked: if (root.model) root.model.togglePlayPause()
            }
        }

        // The controls overlay: the scene card above the panel, at the bottom.
        Column {
            id: controlsOverlay
            objectName: "controlsOverlay"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: opacity > 0
            opacity: root.showControls && root.playable ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 150 } }

            Item {
                id: cardSlot
                readonly property var card: root.controls ? root.controls.sceneCard : ({})
                readonly property bool hasCard: card !== undefined && card.index !== undefined
                width: parent.width
                height: hasCard ? sceneCard.implicitHeight + 8 : 0
                SceneInfoOverlayCard {
                    id: sceneCard
                    objectName: "sceneInfoOverlayCard"
                    visible: cardSlot.hasCard
                    x: 22
                    width: parent.width - 44
                    height: implicitHeight
                    title: cardSlot.hasCard ? cardSlot.card.title : ""
                    detail: cardSlot.hasCard ? cardSlot.card.detail : ""
                    startTime: cardSlot.hasCard ? cardSlot.card.start : 0
                    endTime: cardSlot.hasCard ? cardSlot.card.end : 0
                    sceneIndex: cardSlot.hasCard ? cardSlot.card.index : -1
                    rangeText: cardSlot.hasCard ? cardSlot.card.range : ""
                    onSceneIndexChanged: { opacity = 0; opacity = 1 }
                    Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                }
            }

            Item {
                id: panel
                objectName: "controlsPanel"
                width: parent.width
                height: panelColumn.implicitHeight + 44
                Rectangle {
                    anchors.fill: parent
                    gradient: Gradient {
                        GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0) }
                        GradientStop { position: 0.35; color: Qt.rgba(0, 0, 0, 0.6) }
                        GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.9) }
                    }
                }
                Column {
                    id: panelColumn
                    x: 22
                    y: 22
                    width: parent.width - 44
                    spacing: 16

                    PlayerScrubBar {
                        objectName: "scrubBar"
                        width: parent.width
                        controls: root.controls
                        model: root.model
                        progress: root.progress
                    }

                    Item {
                        width: parent.width
                        height: 40
                        Row {
                            spacing: 14
                            PlayerControlButton {
                                objectName: "playPauseButton"
                                symbol: root.isPlaying ? "pause.fill" : "play.fill"
                                onClicked: if (root.model) root.model.togglePlayPause()
                            }
                            PlayerControlButton {
                                objectName: "muteButton"
                                symbol: root.pane && root.pane.isMuted ? "speaker.slash.fill" : "speaker.wave.2.fill"
                                onClicked: if (root.controls) root.controls.toggleMute()
                            }
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 4
                                Text {
                                    objectName: "elapsedText"
                                    text: root.controls ? root.controls.elapsedText : "0:00"
                                    font.pixelSize: 13
                                    color: AppTheme.textPrimary
                                    textFormat: Text.PlainText
                                }
                                Text {
                                    objectName: "durationText"
                                    text: "/ " + root.duration
                                    font.pixelSize: 13
                                    color: Qt.rgba(AppTheme.textPrimary.r, AppTheme.textPrimary.g, AppTheme.textPrimary.b, 0.7)
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                        PlayerControlButton {
                            objectName: "fullscreenButton"
                            anchors.right: parent.right
                            symbol: "arrow.up.left.and.arrow.down.right"
                            onClicked: root.toggleFullscreen()
                        }
                    }
                }
            }
        }

        HoverHandler {
            onHoveredChanged: if (root.controls) root.controls.handlePlayerHover(hovered)
        }
    }

    PlayerSourceBadge {
        objectName: "sourceBadge"
        anchors.left: frame.left
        anchors.top: frame.top
        info: root.chain ? root.chain.sourceBadge : ({})
    }

    // Full screen: the pointer's entry reveals the controls for another 2 s.
    HoverHandler {
        enabled: root.isFullscreen
        onHoveredChanged: if (hovered && root.model) root.model.revealControls()
    }
}
