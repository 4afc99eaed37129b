import QtQuick
import Vantorel

// A system symbol by its name, as a glyph of the icon font.
Text {
    property string symbol
    property real size: 12
    font.family: Symbols.fontFamily
    font.pixelSize: size
    text: Symbols.glyph(symbol)
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
}
