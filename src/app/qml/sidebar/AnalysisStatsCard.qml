import QtQuick
import Vantorel

// "Analysis Stats": clips scanned, described and the number of categories, each as its plain
// digits whatever the locale.
Item {
    id: card
    objectName: "analysisStatsCard"
    property int videos: 0
    property int descriptions: 0
    property int categories: 0
    width: parent ? parent.width : 240
    height: column.implicitHeight + 32

    GradientRect {
        anchors.fill: parent
        radius: 12
        fill: AppTheme.graphiteGradient
        stroke: Qt.rgba(AppTheme.cardBorder.r, AppTheme.cardBorder.g, AppTheme.cardBorder.b, AppTheme.cardBorder.a * 0.5)
        strokeWidth: 1
    }

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12
        Row {
            spacing: 8
            SymbolText { anchors.verticalCenter: parent.verticalCenter; symbol: "cylinder.fill"; size: 14; color: AppTheme.red }
            Text { text: "Analysis Stats"; font.pixelSize: 13; font.weight: Font.DemiBold; color: AppTheme.textPrimary }
        }
        Column {
            width: parent.width
            spacing: 8
            SidebarStatRow { label: "Videos Scanned"; value: Number(card.videos).toFixed(0) }
            SidebarStatRow { label: "AI Processed"; value: Number(card.descriptions).toFixed(0) }
            SidebarStatRow { label: "Categories"; value: Number(card.categories).toFixed(0) }
        }
    }
}
