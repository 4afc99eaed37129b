import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The saved conversations of the director, six to a page, over the sidebar: a row opens its
// conversation, its trash button deletes it; the pager moves between pages; Close hides the column.
Item {
    id: column
    objectName: "chatHistoryColumn"
    // The window's state (ContentView): the page's conversations, the page and the page count.
    property var view: null
    readonly property var conversations: view ? view.historyPageConversations : []
    readonly property int page: view ? view.historyPage : 0
    readonly property int pageCount: view ? view.historyPageCount : 1

    SectionMenuBackground { anchors.fill: parent }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 34
            Layout.bottomMargin: 14
            SymbolText {
                symbol: "list.bullet"
                size: 15
                color: AppTheme.coral
            }
            Text {
                Layout.fillWidth: true
                text: "Chat History"
                color: AppTheme.textPrimary
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            Rectangle {
                objectName: "chatHistoryClose"
                width: 26
                height: 26
                radius: 13
                color: closeArea.containsMouse ? AppTheme.surfaceFill : "transparent"
                SymbolText {
                    anchors.centerIn: parent
                    symbol: "xmark"
                    size: 12
                    color: AppTheme.textSecondary
                }
                MouseArea {
                    id: closeArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: if (column.view) column.view.closeHistory()
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: AppTheme.borderSubtle }

        Column {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 10
            spacing: 4

            Text {
                objectName: "chatHistoryEmpty"
                visible: column.conversations.length === 0
                x: 24
                topPadding: 12
                text: "No saved chats yet"
                color: AppTheme.textSecondary
                font.pixelSize: 13
            }

            Repeater {
                model: column.conversations
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "chatHistoryRow_" + index
                    x: 12
                    width: column.width - 24
                    height: 52
                    radius: 10
                    color: modelData.isCurrent ? Qt.rgba(AppTheme.coral.r, AppTheme.coral.g, AppTheme.coral.b, 0.16)
                           : rowArea.containsMouse ? AppTheme.surfaceFill : "transparent"
                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: column.view.selectConversation(row.modelData.id)
                    }
                    Column {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 52
                        spacing: 2
                        Text {
                            width: parent.width
                            text: row.modelData.title
                            elide: Text.ElideRight
                            color: AppTheme.textPrimary
                            font.pixelSize: 13
                            font.weight: row.modelData.isCurrent ? Font.DemiBold : Font.Normal
                            textFormat: Text.PlainText
                        }
                        Text {
                            width: parent.width
                            text: row.modelData.preview
                            elide: Text.ElideRight
                            color: AppTheme.textSecondary
                            font.pixelSize: 11
                            textFormat: Text.PlainText
                        }
                    }
                    Rectangle {
                        objectName: "chatHistoryDelete_" + row.index
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 26
                        height: 26
                        radius: 6
                        color: deleteArea.containsMouse ? AppTheme.surfaceFill : "transparent"
                        opacity: rowArea.containsMouse || deleteArea.containsMouse ? 1 : 0.5
                        SymbolText {
                            anchors.centerIn: parent
                            symbol: "trash.fill"
                            size: 12
                            color: AppTheme.textSecondary
                        }
                        MouseArea {
                            id: deleteArea
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: column.view.deleteConversation(row.modelData.id)
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 22
            spacing: 8
            PagerButton {
                objectName: "chatHistoryPrevious"
                symbol: "chevron.left"
                enabled: column.page > 0
                onClicked: column.view.previousHistoryPage()
            }
            Text {
                objectName: "chatHistoryPageLabel"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: (column.page + 1) + " / " + column.pageCount
                color: AppTheme.textSecondary
                font.pixelSize: 12
                textFormat: Text.PlainText
            }
            PagerButton {
                objectName: "chatHistoryNext"
                symbol: "chevron.right"
                enabled: column.page + 1 < column.pageCount
                onClicked: column.view.nextHistoryPage()
            }
        }
    }

    component PagerButton: Rectangle {
        id: button
        property string symbol: ""
        signal clicked()
        width: 30
        height: 30
        radius: 8
        color: AppTheme.surfaceFill
        opacity: enabled ? 1 : 0.4
        SymbolText {
            anchors.centerIn: parent
            symbol: button.symbol
            size: 12
            color: AppTheme.textPrimary
        }
        // Clicks land also when the button is off: the window clamps the page itself.
        MouseArea {
            anchors.fill: parent
            onClicked: button.clicked()
        }
    }
}
