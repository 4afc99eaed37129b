import QtQuick
import Vantorel

// The application's mark: a film frame in white on the accent gradient, in a rounded square.
Item {
    id: logo
    implicitWidth: 132
    implicitHeight: 132

    GradientRect {
        anchors.fill: parent
        radius: logo.width * 28 / 132
        fill: AppTheme.accentGradient
    }
    // The frame's perforations, top and bottom.
    Repeater {
        model: 8
        Rectangle {
            required property int index
            readonly property real pitch: logo.width * 0.7 / 4
            x: logo.width * 0.15 + (index % 4) * pitch + pitch * 0.2
            y: index < 4 ? logo.height * 0.2 : logo.height * 0.8 - height
            width: pitch * 0.6
            height: logo.height * 0.07
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.85)
        }
    }
    Text {
        anchors.centerIn: parent
        font.family: Symbols.fontFamily
        font.pixelSize: logo.height * 0.36
        color: "white"
        text: Symbols.glyph("play.fill")
        textFormat: Text.PlainText
    }
}
