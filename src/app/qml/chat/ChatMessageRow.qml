import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// One message of the director chat over its MessageRowModel: the user's bubble on the right, the
// assistant's on the left beside the avatar with its status line, reasoning, beat sheet or
// Markdown answer, time, Retry and the missing-citations line; under a reply without beats its
// clip results and scene results.
Item {
    id: root
    objectName: "messageRow"
    property var row: null
    property bool isLiveResizing: false

    readonly property bool isUser: row ? row.isUser : false
    readonly property color accent: AppTheme.red
    readonly property color coral: Qt.rgba(0.91, 0.43, 0.31, 1)
    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)

    implicitWidth: 800
    implicitHeight: line.implicitHeight

    RowLayout {
        id: line
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 12

        Item { visible: root.isUser; Layout.fillWidth: true }

        Rectangle {
            objectName: "messageAvatar"
            visible: !root.isUser
            Layout.alignment: Qt.AlignTop
            width: 26
            height: 26
            radius: 8
            color: Qt.rgba(root.coral.r, root.coral.g, root.coral.b, 0.1)
            border.width: 1
            border.color: Qt.rgba(root.coral.r, root.coral.g, root.coral.b, 0.2)
            SymbolText { anchors.centerIn: parent; symbol: "film"; size: 14; color: root.coral }
        }

        ColumnLayout {
            id: stack
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: !root.isUser
            Layout.maximumWidth: root.isUser ? 600 : -1
            spacing: 16

            ColumnLayout {
                Layout.alignment: root.isUser ? Qt.AlignRight : Qt.AlignLeft
                Layout.fillWidth: !root.isUser
                spacing: 4

                Text {
                    visible: root.isUser
                    Layout.alignment: Qt.AlignRight
                    text: qsTr("You")
                    color: Qt.rgba(0.5, 0.5, 0.5, 1)
                    font.pixelSize: 10
                }

                Item {
                    id: bubble
                    objectName: "messageBubble"
                    Layout.alignment: root.isUser ? Qt.AlignRight : Qt.AlignLeft
                    Layout.fillWidth: !root.isUser
                    Layout.maximumWidth: root.isUser ? 600 : Math.max(600, root.width - 38)
                    implicitWidth: bubbleColumn.implicitWidth + 32
                    implicitHeight: bubbleColumn.implicitHeight + 24

                    Rectangle {
                        anchors.fill: parent
                        radius: 16
                        color: root.isUser ? Qt.rgba(root.coral.r, root.coral.g, root.coral.b, 0.12) : Qt.rgba(1, 1, 1, 0.04)
                        border.width: 1
                        border.color: root.isUser ? Qt.rgba(root.coral.r, root.coral.g, root.coral.b, 0.2)
                                                  : Qt.rgba(0.3, 0.3, 0.3, 0.5)
                    }

                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: if (root.row && root.row.copyText !== "") copyMenu.popup()
                    }
                    Menu {
                        id: copyMenu
                        MenuItem {
                            objectName: "messageCopy"
                            text: qsTr("Copy")
                            onTriggered: root.row.copy()
                        }
                    }

                    ColumnLayout {
                        id: bubbleColumn
                        x: 16
                        y: 12
                        width: bubble.width - 32
                        spacing: 8

                        Text {
                            objectName: "userText"
                            visible: root.isUser
                            Layout.maximumWidth: 568
                            text: root.row ? root.row.text : ""
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                        }

                        RowLayout {
                            objectName: "messageStatus"
                            visible: !root.isUser && root.row !== null && root.row.showStatus
                            spacing: 8
                            TypingIndicator { animate: false; reduceMotion: Motion.reduceMotion }
                            Text {
                                objectName: "messageStatusText"
                                text: root.row ? root.row.statusText : ""
                                color: root.grey
                                font.pixelSize: 13
                                textFormat: Text.PlainText
                            }
                        }

                        ThinkingDisclosure {
                            objectName: "messageReasoning"
                            visible: !root.isUser && root.row !== null && root.row.hasReasoning
                            Layout.fillWidth: true
                            text: root.row ? root.row.reasoning : ""
                            isInProgress: root.row ? root.row.reasoningInProgress : false
                        }

                        Loader {
                            objectName: "messageBeatSheet"
                            active: !root.isUser && root.row !== null && root.row.beatSheet !== null
                            visible: active
                            Layout.fillWidth: true
                            sourceComponent: BeatSheetMessageText { model: root.row.beatSheet }
                        }

                        MarkdownMessageText {
                            objectName: "messageMarkdown"
                            visible: !root.isUser && root.row !== null && root.row.showMarkdown
                            Layout.fillWidth: true
                            markdown: root.row && root.row.showMarkdown ? root.row.cleanedAnswer : ""
                        }

                        Text {
                            objectName: "messageMissing"
                            visible: text !== ""
                            text: root.row ? root.row.missingLine : ""
                            color: root.grey
                            font.pixelSize: 11
                            font.italic: true
                            textFormat: Text.PlainText
                        }

                        Text {
                            objectName: "messageTime"
                            Layout.alignment: root.isUser ? Qt.AlignRight : Qt.AlignLeft
                            text: root.row ? root.row.timeText : ""
                            color: root.grey
                            font.pixelSize: 11
                            textFormat: Text.PlainText
                        }

                        Rectangle {
                            objectName: "messageRetry"
                            visible: root.row !== null && root.row.showRetry
                            Layout.topMargin: 2
                            implicitWidth: retryRow.implicitWidth + 20
                            implicitHeight: retryRow.implicitHeight + 10
                            radius: height / 2
                            color: Qt.rgba(root.coral.r, root.coral.g, root.coral.b, 0.12)
                            border.width: 1
                            border.color: Qt.rgba(root.coral.r, root.coral.g, root.coral.b, 0.35)
                            RowLayout {
                                id: retryRow
                                anchors.centerIn: parent
                                spacing: 5
                                SymbolText { symbol: "arrow.clockwise"; size: 11; color: root.coral }
                                Text { text: qsTr("Retry"); color: root.coral; font.pixelSize: 12; font.weight: Font.DemiBold }
                            }
                            TapHandler { onTapped: root.row.retry() }
                        }
                    }
                }
            }

            // Clip results: header with the drag pill and the selection buttons, then the cards.
            ColumnLayout {
                objectName: "clipResults"
                visible: root.row !== null && root.row.showClipResults
                Layout.fillWidth: true
                spacing: 16
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        objectName: "clipResultsCount"
                        text: root.row ? root.row.clipCountText : ""
                        color: root.grey
                        font.pixelSize: 14
                        textFormat: Text.PlainText
                    }
                    Item { Layout.fillWidth: true }
                    RowLayout {
                        spacing: 12
                        Rectangle {
                            objectName: "clipDragPill"
                            visible: root.row !== null && root.row.showDragPill
                            implicitWidth: pillRow.implicitWidth + 16
                            implicitHeight: pillRow.implicitHeight + 8
                            radius: 6
                            color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.15)
                            border.width: 1
                            border.color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.3)
                            RowLayout {
                                id: pillRow
                                anchors.centerIn: parent
                                spacing: 5
                                SymbolText { symbol: "arrow.up.doc.on.clipboard"; size: 11; color: root.accent }
                                Text { text: root.row ? root.row.dragPillText : ""; color: root.accent; font.pixelSize: 11; textFormat: Text.PlainText }
                            }
                            MultiFileDragItem {
                                anchors.fill: parent
                                fileUrls: parent.visible ? root.row.selectedClipUrls : []
                            }
                        }
                        ClipButton {
                            objectName: "clipSelectAll"
                            label: qsTr("Select all")
                            textColor: root.accent
                            active: root.row ? root.row.selectAllEnabled : false
                            onActivated: root.row.selectAllClips()
                        }
                        ClipButton {
                            objectName: "clipUncheckAll"
                            label: qsTr("Uncheck all")
                            textColor: root.grey
                            active: root.row ? root.row.uncheckAllEnabled : false
                            onActivated: root.row.uncheckAllClips()
                        }
                    }
                }
                Flow {
                    objectName: "clipCards"
                    Layout.fillWidth: true
                    spacing: 20
                    Repeater {
                        model: root.row && root.row.showClipResults ? root.row.clips : []
                        delegate: Item {
                            id: cell
                            required property var modelData
                            width: 220
                            height: card.implicitHeight
                            DescriptionCard {
                                id: card
                                width: parent.width
                                clipId: cell.modelData.clipId
                                fileName: cell.modelData.fileName
                                summary: cell.modelData.summary
                                durationText: cell.modelData.durationText
                                filePath: cell.modelData.filePath
                                framePaths: cell.modelData.framePaths
                                compact: true
                                isSelected: cell.modelData.selected
                                hasProxy: cell.modelData.hasProxy
                                onTap: root.row.tapClip(cell.modelData.clipId)
                                onToggleSelection: root.row.toggleClip(cell.modelData.clipId)
                            }
                            MultiFileDragItem {
                                anchors.fill: parent
                                readonly property bool shown: cell.modelData.selected && root.row.showDragPill
                                visible: shown
                                enabled: shown
                                mode: MultiFileDragItem.Overlay
                                allowSingleFile: false
                                fileUrls: shown ? root.row.selectedClipUrls : []
                                onTap: root.row.toggleClip(cell.modelData.clipId)
                            }
                        }
                    }
                }
            }

            Rectangle {
                visible: root.row !== null && root.row.showDivider
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                height: 1
                color: Qt.rgba(0.3, 0.3, 0.3, 0.5)
            }

            Loader {
                objectName: "messageSceneResults"
                active: root.row !== null && root.row.sceneGrid !== null
                visible: active
                Layout.fillWidth: true
                sourceComponent: SceneResultsGrid { model: root.row.sceneGrid }
            }
        }

        Item { visible: !root.isUser; Layout.preferredWidth: 0 }
    }

    component ClipButton: Rectangle {
        id: button
        property string label
        property color textColor
        property bool active: true
        signal activated()
        opacity: active ? 1 : 0.38
        implicitWidth: buttonText.implicitWidth + 16
        implicitHeight: buttonText.implicitHeight + 6
        radius: 5
        color: Qt.rgba(1, 1, 1, 0.06)
        border.color: Qt.rgba(0.3, 0.3, 0.3, 0.5)
        Text { id: buttonText; anchors.centerIn: parent; text: button.label; color: button.textColor; font.pixelSize: 11; textFormat: Text.PlainText }
        TapHandler { enabled: button.active; onTapped: button.activated() }
    }
}
