import QtQuick
import Vantorel

// The search page's mock-up: a query typed into a search field, then three result rows. All
// of it is constant; the SearchDemo plays it once per activation.
Item {
    id: card
    objectName: "searchDemoCard"
    property bool isActive: false
    readonly property SearchDemo demo: demo
    // Set once the field is on screen, never reset: the caret blinks whatever the activity.
    property bool caretBlink: false

    implicitWidth: 520
    implicitHeight: column.implicitHeight + 32

    SearchDemo {
        id: demo
        isActive: card.isActive
    }
    readonly property var revealSpring: OnboardingRules.spring(0.45, 0.75)

    OnboardingCardChrome { anchors.fill: parent }

    Column {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 12

        Rectangle {
            id: field
            objectName: "searchDemoField"
            width: column.width
            height: 40
            radius: 10
            color: Qt.rgba(0.15, 0.15, 0.15, 1)
            border.width: 1
            border.color: Qt.rgba(AppTheme.gray30.r, AppTheme.gray30.g, AppTheme.gray30.b, 0.5)
            Component.onCompleted: card.caretBlink = true

            Row {
                x: 14
                width: parent.width - 28
                height: parent.height
                spacing: 10
                SymbolText {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "magnifyingglass"
                    size: 14
                    font.weight: Font.Medium
                    color: AppTheme.textTertiary
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    Text {
                        objectName: "searchDemoText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: demo.typedText
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        color: AppTheme.textPrimary
                        maximumLineCount: 1
                    }
                    Rectangle {
                        id: caret
                        objectName: "searchDemoCaret"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 2
                        height: 17
                        color: AppTheme.coral
                        readonly property bool blinking: card.caretBlink && !Motion.reduceMotion
                        // Fades between full and 15 % for ever; steady at 15 % under reduce motion.
                        property real blinkValue: 1
                        opacity: blinking ? blinkValue : (card.caretBlink ? 0.15 : 1)
                        SequentialAnimation on blinkValue {
                            running: caret.blinking
                            loops: Animation.Infinite
                            NumberAnimation { from: 1; to: 0.15; duration: 550; easing.type: Easing.InOutQuad }
                            NumberAnimation { from: 0.15; to: 1; duration: 550; easing.type: Easing.InOutQuad }
                        }
                    }
                }
            }
        }

        Column {
            width: column.width
            spacing: 10
            Repeater {
                model: demo.results
                Row {
                    id: resultRow
                    required property var modelData
                    required property int index
                    objectName: "searchDemoRow" + index
                    readonly property bool shown: index < demo.visibleResults
                    width: parent.width
                    spacing: 12
                    // Hidden rows sit 12 points low at 96 %; a reveal springs them in, a reset is instant.
                    property real reveal: shown ? 1 : 0
                    Behavior on reveal {
                        enabled: demo.revealSprings
                        SpringAnimation { spring: card.revealSpring.spring; damping: card.revealSpring.damping; epsilon: 0.002 }
                    }
                    opacity: reveal
                    scale: 0.96 + 0.04 * reveal
                    transform: Translate { y: 12 * (1 - resultRow.reveal) }

                    Item {
                        width: 64
                        height: 42
                        OnboardingDemoStill {
                            anchors.fill: parent
                            radius: 8
                            name: resultRow.modelData.image
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 8
                            gradient: Gradient {
                                GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 0.18) }
                                GradientStop { position: 0.5; color: "transparent" }
                                GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.18) }
                            }
                        }
                        SymbolText {
                            anchors.centerIn: parent
                            symbol: "play.fill"
                            size: 12
                            color: Qt.rgba(1, 1, 1, 0.85)
                        }
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        Text {
                            objectName: "searchDemoTitle" + resultRow.index
                            text: resultRow.modelData.title
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: AppTheme.textPrimary
                            maximumLineCount: 1
                            elide: Text.ElideRight
                        }
                        Row {
                            spacing: 8
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: resultRow.modelData.timecode
                                font.family: "monospace"
                                font.pixelSize: 11
                                font.weight: Font.Medium
                                color: AppTheme.gold
                                textFormat: Text.PlainText
                            }
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: tagText.implicitWidth + 16
                                height: tagText.implicitHeight + 4
                                radius: height / 2
                                color: "transparent"
                                border.width: 1
                                border.color: Qt.rgba(AppTheme.gray30.r, AppTheme.gray30.g, AppTheme.gray30.b, 0.5)
                                Text {
                                    id: tagText
                                    anchors.centerIn: parent
                                    text: resultRow.modelData.tag
                                    font.pixelSize: 11
                                    font.weight: Font.Medium
                                    color: AppTheme.textSecondary
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
