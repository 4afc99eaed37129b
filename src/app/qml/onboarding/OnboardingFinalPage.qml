import QtQuick
import Vantorel

// The last page: an invitation to pick a folder above the reassurance rows. The pager's main
// button finishes the introduction.
Item {
    id: page
    objectName: "onboardingFinalPage"
    property bool isActive: false
    property var rows: [{ icon: "lock.shield", text: "You're in control — local or cloud, switch anytime" }]

    Column {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 48
        anchors.rightMargin: 48
        y: Math.max(0, (page.height - height) / 3)

        OnboardingHeadline {
            width: parent.width
            title: "Ready when you are."
            subtitle: "Pick a folder and start building your library."
            isActive: page.isActive
        }
        Item { width: 1; height: 36 }
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(480, parent.width)
            spacing: 12
            Repeater {
                model: page.rows
                Item {
                    id: row
                    objectName: "finalRow" + index
                    required property int index
                    required property var modelData
                    readonly property real revealDelay: OnboardingRules.finalRowDelay(index)
                    width: parent.width
                    height: line.height + 28
                    opacity: reveal.revealOpacity
                    transform: Translate { y: reveal.offset }
                    StaggeredReveal { id: reveal; isActive: page.isActive; delay: row.revealDelay }
                    OnboardingCardChrome { anchors.fill: parent }
                    Row {
                        id: line
                        x: 14
                        y: 14
                        width: row.width - 28
                        spacing: 14
                        Rectangle {
                            id: iconCircle
                            width: 36
                            height: 36
                            radius: 18
                            anchors.verticalCenter: parent.verticalCenter
                            color: AppTheme.coral10
                            Text {
                                anchors.centerIn: parent
                                font.family: Symbols.fontFamily
                                font.pixelSize: 16
                                color: AppTheme.coral
                                text: Symbols.glyph(row.modelData.icon)
                                textFormat: Text.PlainText
                            }
                        }
                        Text {
                            objectName: "finalRowText" + row.index
                            anchors.verticalCenter: parent.verticalCenter
                            width: line.width - iconCircle.width - line.spacing
                            text: row.modelData.text
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            font.pixelSize: 15
                            font.weight: Font.Medium
                            color: AppTheme.textPrimary
                        }
                    }
                }
            }
        }
    }
}
