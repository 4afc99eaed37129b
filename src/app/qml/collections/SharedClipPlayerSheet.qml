import QtQuick
import QtQuick.Layouts
import Vantorel

// The player of a shared clip (SharedClipPlayerSheet as `sheet`): the title and close, then the
// stream's picture, the failure to start, or a progress indicator; over the picture the stop
// once the stream failed again after its one re-mint; under it, while the stream plays, play and
// pause, mute, the scrub bar and the clock. It opens the stream when shown.
Rectangle {
    id: root
    objectName: "sharedPlayerSheet"
    property var sheet: null
    signal closeRequested()

    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)
    readonly property var controller: sheet ? sheet.controller : null
    readonly property real duration: sheet ? sheet.durationSeconds : 0
    readonly property real position: controller ? controller.positionSeconds : 0

    // "m:ss", or "h:mm:ss" from an hour on.
    function clock(seconds) {
        const total = Math.max(0, Math.round(isFinite(seconds) ? seconds : 0))
        const h = Math.floor(total / 3600), m = Math.floor(total / 60) % 60, s = total % 60
        const two = (n) => (n < 10 ? "0" : "") + n
        return h > 0 ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s)
    }

    implicitWidth: Math.max(640, column.implicitWidth)
    implicitHeight: column.implicitHeight
    width: implicitWidth
    height: implicitHeight
    color: Qt.rgba(0.05, 0.05, 0.05, 1)

    Component.onCompleted: if (sheet) sheet.openStream()
    onSheetChanged: if (sheet) sheet.openStream()

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Text {
                objectName: "sharedPlayerTitle"
                text: root.sheet ? root.sheet.title : ""
                color: "white"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                Layout.fillWidth: true
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
            Rectangle {
                objectName: "sharedPlayerClose"
                implicitWidth: 28
                implicitHeight: 28
                radius: 7
                color: Qt.rgba(0.15, 0.15, 0.15, 0.36)
                SymbolText { anchors.centerIn: parent; symbol: "xmark"; size: 12; color: root.grey }
                TapHandler {
                    onTapped: {
                        if (root.sheet) root.sheet.dismiss()
                        root.closeRequested()
                    }
                }
            }
        }
        Rectangle {
            objectName: "sharedPlayerArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 640
            Layout.minimumHeight: 360
            implicitWidth: 640
            implicitHeight: 360
            color: "black"

            Loader {
                objectName: "sharedPlayerSurfaceSlot"
                anchors.fill: parent
                active: root.sheet !== null && root.sheet.state === "playing" && root.controller !== null
                sourceComponent: PlayerSurface {
                    controller: root.controller ? root.controller.surface : null
                }
            }
            Rectangle {
                objectName: "sharedPlayerStopped"
                anchors.fill: parent
                visible: root.controller !== null && root.controller.playbackFailed
                color: Qt.rgba(0.1, 0.1, 0.1, 0.72)
                Column {
                    anchors.centerIn: parent
                    spacing: 8
                    SymbolText { anchors.horizontalCenter: parent.horizontalCenter; symbol: "exclamationmark.triangle"; size: 20; color: "#ff9f0a" }
                    Text { text: qsTr("Stream stopped. Access may have been removed."); color: root.grey; font.pixelSize: 12 }
                }
            }
            Column {
                objectName: "sharedPlayerFailed"
                anchors.centerIn: parent
                visible: root.sheet !== null && root.sheet.state === "failed"
                spacing: 8
                SymbolText { anchors.horizontalCenter: parent.horizontalCenter; symbol: "exclamationmark.triangle"; size: 20; color: "#ff9f0a" }
                Text { text: qsTr("Couldn't start the stream. Access may have been removed."); color: root.grey; font.pixelSize: 12 }
            }
            BusyIndicatorDot {
                objectName: "sharedPlayerLoading"
                anchors.centerIn: parent
                size: 22
                visible: root.sheet !== null && root.sheet.state === "loading"
            }
        }
        RowLayout {
            objectName: "sharedPlayerControls"
            visible: root.sheet !== null && root.sheet.state === "playing" && root.controller !== null
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 12
            PlayerControlButton {
                objectName: "sharedPlayerPlayPause"
                symbol: root.controller && root.controller.isPlaying ? "pause.fill" : "play.fill"
                onClicked: if (root.controller) root.controller.togglePlayPause()
            }
            PlayerControlButton {
                objectName: "sharedPlayerMute"
                symbol: root.controller && root.controller.isMuted ? "speaker.slash.fill" : "speaker.wave.2.fill"
                onClicked: if (root.controller) root.controller.toggleMute()
            }
            Text {
                objectName: "sharedPlayerElapsed"
                text: root.clock(root.position)
                color: "white"
                font.pixelSize: 13
            }
            Item {
                objectName: "sharedPlayerScrub"
                Layout.fillWidth: true
                implicitHeight: 20
                readonly property real fraction: root.duration > 0 ? Math.max(0, Math.min(1, root.position / root.duration)) : 0
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 6
                    radius: 3
                    color: Qt.rgba(1, 1, 1, 0.25)
                }
                GradientRect {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width * parent.fraction
                    height: 6
                    radius: 3
                    fill: AppTheme.accentGradient
                }
                Rectangle {
                    x: parent.width * parent.fraction - width / 2
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12
                    radius: 6
                    color: "white"
                }
                // A press seeks, a drag scrubs; a clip without a length has nothing to seek in.
                MouseArea {
                    anchors.fill: parent
                    enabled: root.duration > 0
                    preventStealing: true
                    function seek(x) {
                        if (root.controller) root.controller.seekTo(Math.max(0, Math.min(1, x / width)) * root.duration)
                    }
                    onPressed: (mouse) => seek(mouse.x)
                    onPositionChanged: (mouse) => { if (pressed) seek(mouse.x) }
                }
            }
            Text {
                objectName: "sharedPlayerDuration"
                text: root.clock(root.duration)
                color: Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: 13
            }
        }
    }
}
