import QtQuick
import Vantorel

// One engine to choose on the engine page: icon, title and badge over its three points.
Item {
    id: card
    property string icon
    property string title
    property string badge
    property var rows: []
    property bool selected: false
    signal pressed()

    implicitHeight: column.implicitHeight + 36
    Accessible.role: Accessible.Button
    Accessible.name: OnboardingRules.cardAccessibleName(title, "processing", selected)
    Accessible.selected: selected
    Accessible.onPressAction: card.pressed()

    OnboardingSelectionSurface {
        anchors.fill: parent
        radius: 16
        selected: card.selected
    }

    Column {
        id: column
        x: 18
        y: 18
        width: card.width - 36
        spacing: 14

        Item {
            width: parent.width
            height: 40
            Rectangle {
                width: 40
                height: 40
                radius: 20
                color: AppTheme.coral10
                Text {
                    anchors.centerIn: parent
                    font.family: Symbols.fontFamily
                    font.pixelSize: 18
                    color: AppTheme.coral
                    text: Symbols.glyph(card.icon)
                    textFormat: Text.PlainText
                }
            }
            Text {
                objectName: card.objectName + "Indicator"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                font.family: Symbols.fontFamily
                font.pixelSize: 18
                color: card.selected ? AppTheme.red : AppTheme.gray30
                text: Symbols.glyph(card.selected ? "checkmark.circle.fill" : "circle")
                textFormat: Text.PlainText
            }
        }
        Row {
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: card.title
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: AppTheme.textPrimary
            }
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: badgeText.implicitWidth + 14
                height: badgeText.implicitHeight + 6
                radius: height / 2
                color: AppTheme.gold10
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: card.badge.toUpperCase()
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    font.bold: true
                    color: AppTheme.gold
                }
            }
        }
        Column {
            width: parent.width
            spacing: 8
            Repeater {
                model: card.rows
                Row {
                    required property string modelData
                    width: parent.width
                    spacing: 8
                    Text {
                        id: tick
                        y: 3
                        font.family: Symbols.fontFamily
                        font.pixelSize: 10
                        font.bold: true
                        color: AppTheme.coral
                        text: Symbols.glyph("checkmark")
                        textFormat: Text.PlainText
                    }
                    Text {
                        width: parent.width - tick.width - parent.spacing
                        text: parent.modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 13
                        color: AppTheme.textSecondary
                    }
                }
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.pressed()
    }
}
