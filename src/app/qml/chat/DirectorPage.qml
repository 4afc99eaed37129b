import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The director chat page: a small header with New chat and History, the message list (or the
// empty state while the conversation holds at most its welcome message) and the chat input
// bound to the application's search query.
Item {
    id: page
    objectName: "directorPage"
    // DirectorPageModel and DirectorViewModel of the window.
    property var model: null
    property var director: null

    // The export button's folder question, unless the window or a test gave the page its own.
    FolderDialogChooser { id: folderChooser }
    function takeChooser() { if (model && !model.chooser) model.chooser = folderChooser }
    onModelChanged: takeChooser()
    Component.onCompleted: takeChooser()

    Rectangle { anchors.fill: parent; color: "transparent" }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            spacing: 8
            Item { Layout.fillWidth: true }
            HeaderButton {
                objectName: "directorHistoryButton"
                symbol: "clock"
                label: qsTr("History")
                onActivated: if (page.director) page.director.showHistory = !page.director.showHistory
            }
            HeaderButton {
                objectName: "directorNewChatButton"
                symbol: "square.and.pencil"
                label: qsTr("New Chat")
                onActivated: if (page.model) page.model.newChat()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Flickable {
                id: emptyScroll
                objectName: "directorEmptyState"
                anchors.fill: parent
                visible: page.model ? page.model.showsEmptyState : true
                contentHeight: emptyState.implicitHeight + 64
                clip: true
                ScrollBar.vertical: ScrollBar {}
                EmptyStateView {
                    id: emptyState
                    y: 32
                    width: emptyScroll.width
                    popularSearches: page.model ? page.model.popularSearches : []
                    recentSearches: page.model ? page.model.recentSearches : []
                    onSuggestionTapped: (text) => page.model.send(text)
                }
            }

            ListView {
                id: messages
                objectName: "directorMessages"
                anchors.fill: parent
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                visible: page.model ? !page.model.showsEmptyState : false
                clip: true
                spacing: 20
                topMargin: 16
                bottomMargin: 16
                model: page.director ? page.director.messages : null
                cacheBuffer: 1200
                ScrollBar.vertical: ScrollBar {}
                delegate: ChatMessageRow {
                    required property string messageId
                    width: messages.width
                    row: page.model ? page.model.row(messageId) : null
                }
            }

            Connections {
                target: page.model
                function onScrollToEndRequested() { Qt.callLater(messages.positionViewAtEnd) }
            }
        }

        ChatInputView {
            objectName: "directorInput"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 8
            Layout.bottomMargin: 16
            text: appState.searchQuery
            onTextChanged: if (text !== appState.searchQuery) appState.searchQuery = text
            isStreaming: page.director ? page.director.isTyping : false
            onSend: if (page.model) page.model.sendSearchQuery()
            onStop: if (page.model) page.model.stop()
        }
    }

    component HeaderButton: Rectangle {
        id: button
        property string symbol
        property string label
        signal activated()
        implicitWidth: buttonRow.implicitWidth + 20
        implicitHeight: buttonRow.implicitHeight + 10
        radius: height / 2
        color: Qt.rgba(0.15, 0.15, 0.15, 0.6 * 0.5)
        border.width: 1
        border.color: Qt.rgba(0.3, 0.3, 0.3, 0.5 * 0.5)
        RowLayout {
            id: buttonRow
            anchors.centerIn: parent
            spacing: 5
            SymbolText { symbol: button.symbol; size: 11; color: Qt.rgba(0.6, 0.6, 0.6, 1) }
            Text { text: button.label; color: Qt.rgba(0.6, 0.6, 0.6, 1); font.pixelSize: 12 }
        }
        TapHandler { onTapped: button.activated() }
    }
}
