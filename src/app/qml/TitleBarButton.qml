import QtQuick
import Vantorel

// One button of the title bar: a symbol on a rounded field that lights up under the pointer.
Item {
    id: button
    property string symbol
    property color hoverFill: AppTheme.surfaceFill
    signal clicked()

    width: 36
    height: 28
    activeFocusOnTab: true
    opacity: enabled ? 1 : 0.4

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: pointer.containsMouse ? button.hoverFill : "transparent"
    }

    Text {
        anchors.centerIn: parent
        font.family: Symbols.fontFamily
        font.pixelSize: 16
        text: Symbols.glyph(button.symbol)
        color: pointer.containsMouse ? AppTheme.textPrimary : AppTheme.textSecondary
        textFormat: Text.PlainText
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }

    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()

    ThemeFocusRing {
        cornerRadius: 6
        isFocused: button.activeFocus
    }
}
