import QtQuick
import QtQuick.Layouts
import Vantorel

// An error or information row of the account views: a symbol and the text in one tint on the
// orange wash.
Rectangle {
    id: row
    property string symbol
    property color tint
    property string text

    radius: 8
    color: AppTheme.orangeWash
    implicitHeight: content.implicitHeight + 20

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
        SymbolText {
            symbol: row.symbol
            size: 14
            color: row.tint
        }
        Text {
            objectName: row.objectName + "Text"
            Layout.fillWidth: true
            text: row.text
            color: row.tint
            font.pixelSize: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }
}
