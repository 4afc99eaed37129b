import QtQuick
import Vantorel

// A capsule button of the library header: a symbol and a title, 12/6 points of margin.
Item {
    id: chip
    property string symbol
    property string title
    property color labelColor: AppTheme.textPrimary
    property color fill: AppTheme.chipFill
    property color outline: AppTheme.chipBorder
    property string help
    signal clicked()

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 12

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: chip.fill
        border.width: 1
        border.color: chip.outline
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        SymbolText { symbol: chip.symbol; size: 12; color: chip.labelColor; anchors.verticalCenter: parent.verticalCenter }
        Text {
            objectName: chip.objectName + "_title"
            text: chip.title
            font.pixelSize: 12
            color: chip.labelColor
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
        }
    }
    HoverHandler { id: chipHover }
    ToolTipText { shown: chip.help !== "" && chipHover.hovered; text: chip.help }
    TapHandler { onTapped: chip.clicked() }
}
