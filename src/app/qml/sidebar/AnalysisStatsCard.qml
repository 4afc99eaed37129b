import QtQuick
import Vantorel

// "Analysis Stats": clips scanned, described and the number of categories.
Rectangle {
    id: card
    objectName: "analysisStatsCard"
    property int videos: 0
    property int descriptions: 0
    property int categories: 0
    width: parent ? parent.width : 240
    height: column.implicitHeight + 28
    radius: 12
    color: Qt.rgba(1, 1, 1, 0.04)
    border.color: AppTheme.cardBorder

    Column {
        id: column
        x: 14
        y: 14
        width: parent.width - 28
        spacing: 8
        Row {
            spacing: 6
            SymbolText { symbol: "cylinder.fill"; size: 12; color: AppTheme.selectionAccent }
            Text { text: "Analysis Stats"; font.pixelSize: 13; font.weight: Font.DemiBold; color: AppTheme.textPrimary }
        }
        Repeater {
            model: [["Videos Scanned", card.videos], ["AI Processed", card.descriptions], ["Categories", card.categories]]
            Item {
                required property var modelData
                width: column.width
                height: 16
                Text { text: modelData[0]; font.pixelSize: 12; color: AppTheme.textTertiary }
                Text { anchors.right: parent.right; text: String(modelData[1]); font.pixelSize: 12; color: AppTheme.textPrimary }
            }
        }
    }
}
