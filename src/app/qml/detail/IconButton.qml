import QtQuick
import Vantorel

// A 40-point square button with one glyph, outlined by DetailCards.iconButtonOutline.
Item {
    id: button
    property string icon
    property color color: AppTheme.textPrimary
    signal clicked()

    implicitWidth: 40
    implicitHeight: 40
    Rectangle {
        objectName: "iconButtonOutline"
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: DetailCards.iconButtonOutline(button.color)
    }
    SymbolText {
        anchors.centerIn: parent
        symbol: button.icon
        size: 16
        color: button.color
    }
    TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: button.clicked() }
}
