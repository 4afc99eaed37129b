import QtQuick
import Vantorel

// One on-device model tier to choose on the engine page.
Item {
    id: card
    property string title
    property string modelLabel
    property string detail
    property bool selected: false
    signal pressed()

    implicitHeight: column.implicitHeight + 24
    Accessible.role: Accessible.Button
    Accessible.name: OnboardingRules.cardAccessibleName(title, "model", selected)
    Accessible.selected: selected
    Accessible.onPressAction: card.pressed()

    OnboardingSelectionSurface {
        anchors.fill: parent
        radius: 12
        selected: card.selected
    }
    Column {
        id: column
        x: 12
        y: 12
        width: card.width - 24
        spacing: 4
        Text {
            text: card.title
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: AppTheme.textPrimary
        }
        Text {
            text: card.modelLabel
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.Medium
            color: AppTheme.gold
        }
        Text {
            width: parent.width
            text: card.detail
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: AppTheme.textSecondary
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.pressed()
    }
}
