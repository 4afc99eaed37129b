import QtQuick
import Vantorel

// A full-width button with its glyph and title at the leading edge: the accent gradient when
// primary, else an outline.
Item {
    id: button
    property string icon
    property string text
    property bool isPrimary: false
    signal clicked()

    implicitHeight: row.implicitHeight + 24
    GradientRect {
        anchors.fill: parent
        visible: button.isPrimary
        radius: 8
        fill: AppTheme.accentGradient
    }
    Rectangle {
        anchors.fill: parent
        visible: !button.isPrimary
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(AppTheme.cardBorder.r, AppTheme.cardBorder.g, AppTheme.cardBorder.b, AppTheme.cardBorder.a * 0.7)
    }
    Row {
        id: row
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        SymbolText { symbol: button.icon; size: 14; color: AppTheme.textPrimary; anchors.verticalCenter: parent.verticalCenter }
        Text {
            objectName: "actionButtonText"
            text: button.text
            color: AppTheme.textPrimary
            font.pixelSize: 13
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
        }
    }
    TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: button.clicked() }
}
