import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The library's search field: what is typed is committed 300 ms after the last change, as it
// stands (not trimmed); Return does not commit early. An empty committed query set from
// elsewhere empties the field.
Rectangle {
    id: bar
    objectName: "librarySearchBar"
    property string committedQuery
    signal commit(string query)
    property alias text: field.text

    implicitWidth: 360
    implicitHeight: row.implicitHeight + 20
    radius: 8
    color: AppTheme.gray15
    border.width: 1
    border.color: AppTheme.cardBorder

    Timer {
        id: debounce
        objectName: "searchDebounce"
        interval: 300
        property string pending
        onTriggered: bar.commit(pending)
    }

    onCommittedQueryChanged: if (committedQuery === "") field.text = ""

    Row {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 10
        SymbolText {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "magnifyingglass"
            size: 14
            color: AppTheme.textTertiary
        }
        TextField {
            id: field
            objectName: "librarySearchField"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 24
            background: null
            padding: 0
            color: AppTheme.textPrimary
            placeholderText: "Search videos, tags, scenes…"
            placeholderTextColor: AppTheme.textTertiary
            font.pixelSize: 13
            onTextEdited: {
                debounce.pending = text
                debounce.restart()
            }
        }
    }
}
