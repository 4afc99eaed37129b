import QtQuick
import QtQuick.Layouts
import Vantorel

// One saved conversation in the history sidebar: title, preview, message count and the time
// since it was last written; the trash control shows while the pointer is over the row.
Item {
    id: row
    objectName: "conversationRow"
    property var conversation: ({})
    property bool isSelected: false
    property bool hasDelete: true
    // The clock the relative time is read against; the sidebar passes it in.
    property date now: new Date()
    signal tapped()
    signal deleteRequested()

    readonly property color accent: AppTheme.red
    readonly property bool showDeleteButton: hover.hovered
    readonly property int messageCount: conversation.messageCount !== undefined ? conversation.messageCount : 0

    implicitHeight: column.implicitHeight + 24

    HoverHandler { id: hover }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: row.isSelected ? Qt.rgba(row.accent.r, row.accent.g, row.accent.b, 0.2)
                              : Qt.rgba(0.15, 0.15, 0.15, 0.6 * 0.5)
        border.width: 1
        border.color: row.isSelected ? Qt.rgba(row.accent.r, row.accent.g, row.accent.b, 0.5)
                                     : Qt.rgba(0.3, 0.3, 0.3, 0.5 * 0.6)
    }
    TapHandler { onTapped: row.tapped() }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "conversationTitle"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: row.conversation.title !== undefined ? row.conversation.title : ""
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Rectangle {
                objectName: "conversationDelete"
                visible: row.hasDelete
                Layout.alignment: Qt.AlignTop
                width: 24
                height: 24
                radius: 12
                color: Qt.rgba(row.accent.r, row.accent.g, row.accent.b, 0.15)
                opacity: row.showDeleteButton ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                SymbolText {
                    anchors.centerIn: parent
                    symbol: "trash"
                    size: 12
                    color: Qt.rgba(row.accent.r, row.accent.g, row.accent.b, 0.8)
                }
                TapHandler { onTapped: row.deleteRequested() }
            }
        }
        Text {
            objectName: "conversationPreview"
            Layout.fillWidth: true
            text: row.conversation.preview !== undefined ? row.conversation.preview : ""
            textFormat: Text.PlainText
            color: Qt.rgba(0.6, 0.6, 0.6, 1)
            font.pixelSize: 12
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                objectName: "conversationCount"
                visible: row.messageCount > 0
                text: ChatPageText.messageCountText(row.messageCount)
                color: Qt.rgba(0.6, 0.6, 0.6, 1)
                font.pixelSize: 11
                textFormat: Text.PlainText
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "conversationTime"
                text: row.conversation.timestamp !== undefined
                      ? ChatPageText.relativeTime(row.conversation.timestamp, row.now) : ""
                textFormat: Text.PlainText
                color: Qt.rgba(0.6, 0.6, 0.6, 1)
                font.pixelSize: 11
            }
        }
    }
}
