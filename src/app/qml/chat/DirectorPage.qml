import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The director chat page: the header (history button, the title with its activity dot, the
// engine pill, the explanation and, from the second message on, New Chat), the message list (or
// the empty state while the conversation holds at most its welcome message) and the chat input
// bound to the application's search query.
Item {
    id: page
    objectName: "directorPage"
    // DirectorPageModel, DirectorViewModel and DirectorEngine of the window.
    property var model: null
    property var director: null
    property var engine: null
    property bool hasPrewarmedSearchModels: false

    readonly property bool isTyping: director ? director.isTyping : false
    // The list's last scroll request, for tests: the message's position.
    property int scrolledTo: -1

    // The export button's folder question, unless the window or a test gave the page its own.
    FolderDialogChooser { id: folderChooser; kind: "export" }
    function takeChooser() { if (model && !model.chooser) model.chooser = folderChooser }
    onModelChanged: takeChooser()
    // The pill's first showing hands the settings' engine to the director, once per window.
    function syncEngineOnce() { if (engine) engine.syncDirectorEngineOnce() }
    onEngineChanged: syncEngineOnce()
    Component.onCompleted: { takeChooser(); syncEngineOnce() }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            id: header
            objectName: "directorHeader"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            spacing: 16

            Rectangle {
                objectName: "directorHistoryButton"
                Layout.alignment: Qt.AlignTop
                implicitWidth: 40
                implicitHeight: 40
                radius: 10
                color: Qt.rgba(0.15, 0.15, 0.15, 0.6)
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("History")
                SymbolText { anchors.centerIn: parent; symbol: "message"; size: 18; color: AppTheme.red }
                TapHandler { onTapped: if (page.model) page.model.setHistoryShown(true) }
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                spacing: 8
                RowLayout {
                    spacing: 12
                    Row {
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 6
                        Text {
                            objectName: "directorTitle"
                            text: "Director"
                            color: "white"
                            font.pixelSize: 28
                            font.weight: Font.DemiBold
                        }
                        ActivityDot {
                            id: dot
                            y: 6
                        }
                    }
                    ModelMenuPill {
                        id: pill
                        Layout.alignment: Qt.AlignVCenter
                        selection: page.engine ? page.engine.directorModelChoice : "local:medium"
                        recommended: "medium"
                        onSelect: (choice) => { if (page.engine) page.engine.selectDirectorModel(choice) }
                    }
                }
                Text {
                    objectName: "directorExplanation"
                    text: "Chat to build an edit plan and pull the best clips."
                    color: Qt.rgba(0.5, 0.5, 0.5, 1)
                    font.pixelSize: 12
                }
            }

            Item { Layout.fillWidth: true }

            Rectangle {
                id: newChat
                objectName: "directorNewChatButton"
                visible: page.model ? page.model.showsNewChat : false
                Layout.alignment: Qt.AlignTop
                implicitWidth: newChatRow.implicitWidth + 28
                implicitHeight: newChatRow.implicitHeight + 20
                radius: 8
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: AppTheme.coral }
                    GradientStop { position: 1; color: AppTheme.red }
                }
                Accessible.role: Accessible.Button
                Accessible.name: "New Chat"
                RowLayout {
                    id: newChatRow
                    anchors.centerIn: parent
                    spacing: 8
                    SymbolText { symbol: "plus"; size: 13; color: "white" }
                    Text { text: "New Chat"; color: "white"; font.pixelSize: 13; font.weight: Font.DemiBold }
                }
                TapHandler { onTapped: if (page.model) page.model.newChat() }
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

            // Rows are made only near the visible part of a long conversation.
            ListView {
                id: messages
                objectName: "directorMessages"
                anchors.fill: parent
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                visible: page.model ? !page.model.showsEmptyState : false
                clip: true
                spacing: 16
                topMargin: 16
                bottomMargin: 16
                model: page.director ? page.director.messages : null
                cacheBuffer: 1200
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: ChatMessageRow {
                    required property string messageId
                    width: messages.width
                    row: page.model ? page.model.row(messageId) : null
                }
            }

            Connections {
                target: page.model
                function onScrollToMessageRequested(messageId) {
                    const index = page.model.indexOfMessage(messageId)
                    if (index < 0)
                        return
                    page.scrolledTo = index
                    // After the rows' layout of this turn of the loop.
                    Qt.callLater(() => messages.positionViewAtIndex(index, ListView.End))
                }
            }
        }

        ResearchPermissionCard {
            objectName: "researchPermission"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 8
            visible: page.director ? page.director.hasPendingPermission : false
            question: page.director ? page.director.pendingPermissionQuestion : ""
            onAnswered: (allow) => { if (page.director) page.director.answerPermission(allow) }
        }

        ChatInputView {
            id: input
            objectName: "directorInput"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 8
            Layout.bottomMargin: 16
            onTextChanged: if (text !== appState.searchQuery) appState.searchQuery = text
            isStreaming: page.isTyping
            onSend: if (page.model) page.model.sendSearchQuery()
            onStop: if (page.model) page.model.stop()
        }
        // Typing writes the input's text, which would replace a plain binding to the query; this
        // one outlives those writes, so a send that clears the query clears the field too.
        Binding {
            target: input
            property: "text"
            value: appState.searchQuery
        }
    }

    // Orange while a turn runs, swinging between full size and a faded smaller dot unless motion
    // is reduced; green when idle with the search models warm, else grey.
    component ActivityDot: Rectangle {
        id: activity
        objectName: "directorActivityDot"
        readonly property bool pulse: page.director ? page.director.directorDotPulse : false
        readonly property bool pulsing: page.isTyping && !Motion.reduceMotion
        // The swing's values while it runs; the static ones otherwise.
        property real swingScale: 1.1
        property real swingOpacity: 1
        width: 8
        height: 8
        radius: 4
        Accessible.ignored: true
        color: page.isTyping ? AppTheme.orange
                             : (page.hasPrewarmedSearchModels ? AppTheme.green : Qt.rgba(0.5, 0.5, 0.5, 1))
        opacity: pulsing ? swingOpacity : (page.isTyping && pulse ? 0.4 : 1)
        scale: pulsing ? swingScale : (page.isTyping ? (pulse ? 0.85 : 1.1) : 1)
        SequentialAnimation {
            running: activity.pulsing
            loops: Animation.Infinite
            ParallelAnimation {
                NumberAnimation { target: activity; property: "swingScale"; from: 1.1; to: 0.85; duration: 700; easing.type: Easing.InOutQuad }
                NumberAnimation { target: activity; property: "swingOpacity"; from: 1; to: 0.4; duration: 700; easing.type: Easing.InOutQuad }
            }
            ParallelAnimation {
                NumberAnimation { target: activity; property: "swingScale"; from: 0.85; to: 1.1; duration: 700; easing.type: Easing.InOutQuad }
                NumberAnimation { target: activity; property: "swingOpacity"; from: 0.4; to: 1; duration: 700; easing.type: Easing.InOutQuad }
            }
        }
    }
}
