import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The saved director conversations, one page at a time: a header with the close button, the
// page's rows (or "No conversations yet") and, from two pages on, the paging bar. The owner
// decides what a page holds and clamps the page; the sidebar only hands the actions back.
Item {
    id: sidebar
    objectName: "chatHistorySidebar"
    property var conversations: []
    property string currentConversationId: ""
    property int historyPage: 0
    property int totalPages: 1
    property bool hasDelete: true
    property date now: new Date()
    signal closeRequested()
    signal conversationSelected(string conversationId)
    signal deleteRequested(string conversationId)
    signal previousPage()
    signal nextPage()

    readonly property color accent: AppTheme.red
    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)
    readonly property color dimmed: Qt.rgba(0.4, 0.4, 0.4, 1)
    readonly property color hairline: Qt.rgba(0.3, 0.3, 0.3, 0.5)
    property bool toolbarVisible: false
    Component.onCompleted: toolbarVisible = true

    implicitWidth: 300
    implicitHeight: 600

    // Opaque, as the settings menu's: the sidebar's logo and entries under it never show through.
    SectionMenuBackground { anchors.fill: parent }
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Qt.rgba(0.3, 0.3, 0.3, 0.5 * 0.6)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "chatHistoryHeader"
            Layout.fillWidth: true
            Layout.margins: 16
            opacity: sidebar.toolbarVisible ? 1 : 0
            Layout.topMargin: sidebar.toolbarVisible ? 16 : 10
            Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutQuad } }
            spacing: 8
            SymbolText { symbol: "message"; size: 18; color: sidebar.accent }
            Text { text: qsTr("Chat History"); color: "white"; font.pixelSize: 18; font.weight: Font.DemiBold }
            Item { Layout.fillWidth: true }
            Rectangle {
                objectName: "chatHistorySidebarClose"
                width: 32
                height: 32
                radius: 8
                color: Qt.rgba(0.15, 0.15, 0.15, 0.6 * 0.6)
                SymbolText { anchors.centerIn: parent; symbol: "chevron.left"; size: 14; color: sidebar.grey }
                TapHandler { onTapped: sidebar.closeRequested() }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: sidebar.hairline }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            contentWidth: availableWidth
            Column {
                width: parent.width
                Column {
                    objectName: "chatHistoryRows"
                    visible: sidebar.conversations.length > 0
                    x: 12
                    topPadding: 12
                    bottomPadding: 12
                    width: parent.width - 24
                    spacing: 10
                    Repeater {
                        model: sidebar.conversations
                        delegate: ConversationRow {
                            required property var modelData
                            required property int index
                            objectName: "conversationRow_" + index
                            width: parent.width
                            conversation: modelData
                            isSelected: sidebar.currentConversationId !== "" && sidebar.currentConversationId === modelData.id
                            hasDelete: sidebar.hasDelete
                            now: sidebar.now
                            onTapped: sidebar.conversationSelected(modelData.id)
                            onDeleteRequested: sidebar.deleteRequested(modelData.id)
                        }
                    }
                }
                Column {
                    objectName: "chatHistorySidebarEmpty"
                    visible: sidebar.conversations.length === 0
                    width: parent.width
                    topPadding: 48
                    bottomPadding: 48
                    spacing: 12
                    SymbolText { anchors.horizontalCenter: parent.horizontalCenter; symbol: "message"; size: 40; color: sidebar.dimmed }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("No conversations yet")
                        color: sidebar.grey
                        font.pixelSize: 13
                    }
                }
            }
        }

        Rectangle { visible: sidebar.totalPages >= 2; Layout.fillWidth: true; height: 1; color: sidebar.hairline }
        RowLayout {
            objectName: "chatHistoryPaging"
            visible: sidebar.totalPages >= 2
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            PageButton {
                objectName: "chatHistoryPreviousPage"
                active: sidebar.historyPage !== 0
                label: qsTr("Previous")
                leading: "chevron.left"
                onActivated: sidebar.previousPage()
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "chatHistoryPageText"
                text: qsTr("Page %1 of %2").arg(sidebar.historyPage + 1).arg(sidebar.totalPages)
                color: sidebar.grey
                font.pixelSize: 11
                textFormat: Text.PlainText
            }
            Item { Layout.fillWidth: true }
            PageButton {
                objectName: "chatHistoryNextPage"
                active: sidebar.historyPage < sidebar.totalPages - 1
                label: qsTr("Next")
                trailing: "chevron.right"
                onActivated: sidebar.nextPage()
            }
        }
    }

    component PageButton: Item {
        id: button
        property bool active: true
        property string label
        property string leading: ""
        property string trailing: ""
        signal activated()
        implicitWidth: buttonRow.implicitWidth
        implicitHeight: buttonRow.implicitHeight
        RowLayout {
            id: buttonRow
            spacing: 6
            SymbolText { visible: button.leading !== ""; symbol: button.leading; size: 12; color: button.active ? sidebar.grey : sidebar.dimmed }
            Text { text: button.label; color: button.active ? sidebar.grey : sidebar.dimmed; font.pixelSize: 11; textFormat: Text.PlainText }
            SymbolText { visible: button.trailing !== ""; symbol: button.trailing; size: 12; color: button.active ? sidebar.grey : sidebar.dimmed }
        }
        TapHandler { enabled: button.active; onTapped: button.activated() }
    }
}
