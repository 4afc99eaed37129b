import QtQuick
import Qt5Compat.GraphicalEffects
import Vantorel

// The sync page's mock-up: a Mac and an iPhone joined by a dashed link with a pulsing lock, and
// a still that glides from one to the other and back while the page is current.
Item {
    id: card
    objectName: "syncDemoCard"
    property bool isActive: false
    // Whether this platform can unlock sync with a passkey; without one the recovery passphrase does.
    property bool platformPasskeys: false
    readonly property SyncDemo demo: demo
    // Set once the card is on screen, never reset: the lock pulses whatever the activity.
    property bool lockPulse: false
    readonly property color mutedStroke: Qt.rgba(AppTheme.gray30.r, AppTheme.gray30.g, AppTheme.gray30.b, 0.5)

    implicitWidth: 520
    implicitHeight: column.implicitHeight + 40
    Component.onCompleted: lockPulse = true

    SyncDemo {
        id: demo
        isActive: card.isActive
    }

    // The still's place and opacity as drawn: each change takes the animation the demo gives it.
    property real shownTravel: demo.travel
    property real shownChipOpacity: demo.chipOpacity
    Behavior on shownTravel {
        enabled: demo.travelMs > 0
        NumberAnimation { duration: demo.travelMs; easing.type: Easing.InOutQuad }
    }
    Behavior on shownChipOpacity {
        enabled: demo.chipOpacityMs > 0
        NumberAnimation {
            duration: demo.chipOpacityMs
            easing.type: demo.chipFadeEasesIn ? Easing.InQuad : Easing.OutQuad
        }
    }

    OnboardingCardChrome { anchors.fill: parent }

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        y: 20
        spacing: 18

        Row {
            id: devices
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12

            component Device: Column {
                property string symbol
                property string label
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(64, implicitWidth)
                spacing: 8
                SymbolText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    symbol: parent.symbol
                    size: 42
                    font.weight: Font.Light
                    color: AppTheme.textPrimary
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: parent.label
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: AppTheme.textSecondary
                    textFormat: Text.PlainText
                }
            }

            Device { objectName: "syncDeviceMac"; symbol: "macbook"; label: "Computer" }

            Item {
                id: link
                objectName: "syncLink"
                anchors.verticalCenter: parent.verticalCenter
                width: 160
                height: 60

                SyncLine {
                    objectName: "syncLine"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1.5
                    strokeColor: card.mutedStroke
                    lineWidth: 1.5
                }

                Item {
                    id: lock
                    objectName: "syncLock"
                    anchors.centerIn: parent
                    width: lockGlyph.implicitWidth + 14
                    height: width
                    readonly property bool pulsing: card.lockPulse && !Motion.reduceMotion
                    // Swells to 1.08 and back over 1.6 s each way; still at 1.08 under reduce motion.
                    property real pulseValue: 1
                    scale: pulsing ? pulseValue : (card.lockPulse ? 1.08 : 1)
                    SequentialAnimation on pulseValue {
                        running: lock.pulsing
                        loops: Animation.Infinite
                        NumberAnimation { from: 1; to: 1.08; duration: 1600; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: 1.08; to: 1; duration: 1600; easing.type: Easing.InOutQuad }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: Qt.rgba(0.12, 0.11, 0.10, 1)
                        border.width: 1
                        border.color: card.mutedStroke
                    }
                    // The software renderer draws no shader effects: there the glyph is plain coral.
                    readonly property bool masked: GraphicsInfo.api !== GraphicsInfo.Software
                    GradientRect {
                        id: lockFill
                        visible: lock.masked
                        anchors.centerIn: parent
                        width: lockGlyph.implicitWidth
                        height: lockGlyph.implicitHeight
                        fill: AppTheme.accentGradient
                        layer.enabled: true
                        layer.effect: OpacityMask { maskSource: lockGlyph }
                    }
                    SymbolText {
                        id: lockGlyph
                        anchors.centerIn: parent
                        visible: !lock.masked
                        symbol: "lock.shield.fill"
                        size: 16
                        font.weight: Font.DemiBold
                        color: AppTheme.coral
                    }
                }

                OnboardingDemoStill {
                    objectName: "syncChip"
                    width: 38
                    height: 25
                    radius: 5
                    x: (link.width - width) / 2 + card.shownTravel
                    y: (link.height - height) / 2 - 22
                    opacity: card.shownChipOpacity
                    name: "OnbSceneFrame2"
                }
            }

            Device { objectName: "syncDevicePhone"; symbol: "iphone"; label: "Phone" }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            SymbolText {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "key.fill"
                size: 11
                color: AppTheme.gold
            }
            Text {
                objectName: "syncCaption"
                anchors.verticalCenter: parent.verticalCenter
                text: demo.caption(card.platformPasskeys)
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
                color: AppTheme.textSecondary
            }
        }
    }
}
