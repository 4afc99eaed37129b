import QtQuick
import Vantorel

// The face of a round-cornered control button: a symbol on a faint rounded square.
Rectangle {
    id: button
    property string symbol
    signal clicked()

    width: 40
    height: 40
    radius: 8
    color: Qt.rgba(1, 1, 1, 0.12)

    SymbolText {
        anchors.centerIn: parent
        symbol: button.symbol
        size: 18
        font.weight: Font.DemiBold
        color: AppTheme.textPrimary
    }
    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
