import QtQuick
import QtQuick.Layouts
import Vantorel

// A titled card of ready-made requests; a click on a row hands its text on unchanged. Two
// columns put the first (n + 1) / 2 rows on the left.
Rectangle {
    id: card
    property string icon
    property color iconColor
    property string title
    property var searches: []
    property int columns: 1
    // The most rows one column shows.
    readonly property int capacity: 6
    signal tapped(string text)

    readonly property int leftCount: ChatPageText.leftColumnCount(searches.length, columns)

    implicitWidth: 420
    implicitHeight: body.implicitHeight + 40
    radius: 16
    color: Qt.rgba(0.15, 0.15, 0.15, 0.6 * 0.35)
    border.width: 1
    border.color: Qt.rgba(0.3, 0.3, 0.3, 0.5 * 0.6)

    ColumnLayout {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        spacing: 16
        RowLayout {
            spacing: 8
            SymbolText { symbol: card.icon; size: 18; color: card.iconColor }
            Text { text: card.title; color: "white"; font.pixelSize: 18; font.weight: Font.DemiBold; textFormat: Text.PlainText }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            visible: card.searches.length > 0
            SuggestionColumn {
                objectName: "suggestionLeft"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                first: 0
                count: Math.min(card.leftCount, card.capacity)
            }
            SuggestionColumn {
                objectName: "suggestionRight"
                visible: card.columns === 2
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                first: card.leftCount
                count: Math.min(card.searches.length - card.leftCount, card.capacity)
            }
        }
    }

    // A fixed set of rows, shown as far as there are searches: rows made and destroyed while
    // the layout rearranges (the searches or the columns change while the card is shown) can
    // leave it holding a destroyed row.
    component SuggestionColumn: ColumnLayout {
        id: col
        property int first: 0
        property int count: 0
        spacing: 8
        Repeater {
            model: card.capacity
            delegate: Rectangle {
                required property int index
                objectName: "suggestionRow"
                visible: index < col.count
                readonly property string suggestion: visible ? card.searches[col.first + index] : ""
                Layout.fillWidth: true
                implicitHeight: rowText.implicitHeight + 20
                radius: 8
                color: Qt.rgba(0.15, 0.15, 0.15, 0.6 * 0.6)
                Text {
                    id: rowText
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    text: parent.suggestion
                    textFormat: Text.PlainText
                    color: Qt.rgba(0.6, 0.6, 0.6, 1)
                    font.pixelSize: 14
                    elide: Text.ElideRight
                }
                TapHandler { onTapped: card.tapped(parent.suggestion) }
            }
        }
    }
}
