import QtQuick
import Vantorel

// One row of a header popover: the title, semibold with a check mark when it is the value.
Item {
    id: row
    property string title
    property bool matches: false
    signal chosen()
    width: parent ? parent.width : implicitWidth
    implicitWidth: label.implicitWidth + 60
    implicitHeight: label.implicitHeight + 14

    Text {
        id: label
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        font.pixelSize: 13
        font.weight: row.matches ? Font.DemiBold : Font.Normal
        color: palette.windowText
        textFormat: Text.PlainText
    }
    SymbolText {
        visible: row.matches
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        symbol: "checkmark"
        size: 11
        font.weight: Font.DemiBold
        color: AppTheme.selectionAccent
    }
    // A mouse area, not a tap handler: it takes the press, so the click never reaches a card
    // under the popover.
    MouseArea {
        anchors.fill: parent
        onClicked: row.chosen()
    }
}
