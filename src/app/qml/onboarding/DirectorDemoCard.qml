import QtQuick
import Vantorel

// The director page's mock-up: the request, a reply that types and then answers, and a strip of
// four stills revealed one after another. All of it is constant; the DirectorDemo plays it once
// per activation.
Item {
    id: card
    objectName: "directorDemoCard"
    property bool isActive: false
    readonly property DirectorDemo demo: demo

    implicitWidth: 520
    implicitHeight: column.implicitHeight + 32

    DirectorDemo {
        id: demo
        isActive: card.isActive
    }
    readonly property var phaseSpring: OnboardingRules.spring(0.45, 0.8)
    readonly property var sceneSpring: OnboardingRules.spring(0.4, 0.75)
    readonly property color mutedStroke: Qt.rgba(AppTheme.gray30.r, AppTheme.gray30.g, AppTheme.gray30.b, 0.5)

    // How far each bubble has come in (0 hidden and 10 points low, 1 in place); every change of
    // the phase springs, or is immediate under reduce motion.
    property real requestIn: demo.phase >= 1 ? 1 : 0
    property real replyIn: demo.phase >= 2 ? 1 : 0
    Behavior on requestIn {
        enabled: !Motion.reduceMotion
        SpringAnimation { spring: card.phaseSpring.spring; damping: card.phaseSpring.damping; epsilon: 0.002 }
    }
    Behavior on replyIn {
        enabled: !Motion.reduceMotion
        SpringAnimation { spring: card.phaseSpring.spring; damping: card.phaseSpring.damping; epsilon: 0.002 }
    }

    OnboardingCardChrome { anchors.fill: parent }

    Column {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 12

        Item {
            id: requestRow
            objectName: "directorRequestRow"
            width: column.width
            height: requestBubble.height
            opacity: card.requestIn
            transform: Translate { y: 10 * (1 - card.requestIn) }
            Rectangle {
                id: requestBubble
                objectName: "directorRequestBubble"
                anchors.right: parent.right
                width: Math.min(Math.ceil(requestMetrics.advanceWidth) + 29, parent.width - 40)
                height: requestText.height + 20
                radius: 14
                color: Qt.rgba(AppTheme.coral.r, AppTheme.coral.g, AppTheme.coral.b, 0.12)
                border.width: 1
                border.color: Qt.rgba(AppTheme.coral.r, AppTheme.coral.g, AppTheme.coral.b, 0.2)
                TextMetrics { id: requestMetrics; font: requestText.font; text: requestText.text }
                Text {
                    id: requestText
                    x: 14
                    y: 10
                    width: parent.width - 28
                    text: qsTr("Build me a 30-second highlight reel")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 14
                    color: AppTheme.textPrimary
                }
            }
        }

        Item {
            id: replyRow
            objectName: "directorReplyRow"
            width: column.width
            // At least 44 points high, empty or not, so the card keeps its height.
            height: Math.max(44, replyBubble.height)
            opacity: card.replyIn
            transform: Translate { y: 10 * (1 - card.replyIn) }
            Rectangle {
                id: replyBubble
                objectName: "directorReplyBubble"
                width: demo.phase >= 3 ? Math.min(Math.ceil(replyMetrics.advanceWidth) + 29, parent.width - 40)
                                       : (demo.phase === 2 ? indicatorSlot.width + 28 : 28)
                height: demo.phase >= 3 ? replyText.height + 20 : (demo.phase === 2 ? indicatorSlot.height + 24 : 24)
                anchors.verticalCenter: parent.verticalCenter
                radius: 14
                color: Qt.rgba(1, 1, 1, 0.04)
                border.width: 1
                border.color: card.mutedStroke
                Item {
                    id: indicatorSlot
                    x: 14
                    y: 12
                    width: indicatorLoader.item ? indicatorLoader.item.implicitWidth : 0
                    height: indicatorLoader.item ? indicatorLoader.item.implicitHeight : 0
                    Loader {
                        id: indicatorLoader
                        objectName: "directorTypingLoader"
                        active: demo.phase === 2
                        sourceComponent: TypingIndicator { reduceMotion: Motion.reduceMotion }
                    }
                }
                TextMetrics { id: replyMetrics; font: replyText.font; text: replyText.text }
                Text {
                    id: replyText
                    objectName: "directorReplyText"
                    x: 14
                    y: 10
                    width: parent.width - 28
                    visible: demo.phase >= 3
                    text: qsTr("Found 12 clips across 4 shoots — assembling your reel.")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.pixelSize: 14
                    color: AppTheme.textPrimary
                }
            }
        }

        Row {
            id: strip
            objectName: "directorSceneStrip"
            width: column.width
            height: 96
            spacing: 8
            readonly property int count: demo.sceneTimecodes.length
            readonly property real stillWidth: Math.min((width - spacing * (count - 1)) / count, (height - 18) * 1.5)
            Repeater {
                model: demo.sceneTimecodes
                Column {
                    id: scene
                    required property string modelData
                    required property int index
                    objectName: "directorScene" + index
                    readonly property bool shown: index < demo.visibleScenes
                    width: (strip.width - strip.spacing * (strip.count - 1)) / strip.count
                    spacing: 4
                    anchors.verticalCenter: parent.verticalCenter
                    property real reveal: shown ? 1 : 0
                    Behavior on reveal {
                        enabled: demo.scenesSpring
                        SpringAnimation { spring: card.sceneSpring.spring; damping: card.sceneSpring.damping; epsilon: 0.002 }
                    }
                    opacity: reveal
                    scale: 0.9 + 0.1 * reveal
                    OnboardingDemoStill {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: strip.stillWidth
                        height: width / 1.5
                        radius: 6
                        name: "OnbSceneFrame" + (scene.index + 1)
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: scene.modelData
                        font.family: "monospace"
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        color: AppTheme.gold
                        textFormat: Text.PlainText
                    }
                }
            }
        }
    }
}
