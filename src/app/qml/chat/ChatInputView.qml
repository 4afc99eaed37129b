import QtQuick
import Vantorel

// The message box at the foot of the director chat. It never trims or clears the text: the owner
// does, on send. Return and Ctrl+Return send only when the text holds more than white space;
// while a turn runs they send too (the owner steers), and a stop button appears.
Column {
    id: root
    property string text
    property bool isStreaming: false
    signal send()
    signal stop()

    readonly property bool canSend: ChatText.canSend(text)

    spacing: 6
    width: 640

    function requestSend() {
        if (root.canSend) root.send()
    }

    Rectangle {
        id: inputRow
        width: root.width
        height: 48
        radius: 16
        color: Qt.rgba(1, 1, 1, 0.05)
        border.color: AppTheme.borderSubtle
        border.width: 1

        TextInput {
            id: field
            objectName: "chatInputField"
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: buttons.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: 13
            color: AppTheme.white
            selectionColor: AppTheme.selectionBorder
            clip: true
            focus: true
            text: root.text
            onTextChanged: if (root.text !== text) root.text = text
            onAccepted: root.requestSend()

            Text {
                anchors.fill: parent
                visible: field.text.length === 0
                font.pixelSize: 13
                color: AppTheme.textQuaternary
                elide: Text.ElideRight
                text: qsTr("Describe the video you want to make\u2026 (e.g., '45s promo with a strong hook')")
            }
        }

        Row {
            id: buttons
            objectName: "inputButtons"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            Rectangle {
                id: stopButton
                objectName: "stopButton"
                visible: root.isStreaming
                width: 28
                height: 28
                radius: 14
                color: Qt.rgba(1, 1, 1, 0.12)
                Accessible.name: qsTr("Stop generating")
                Text {
                    anchors.centerIn: parent
                    font.family: Symbols.fontFamily
                    font.pixelSize: 14
                    font.bold: true
                    color: AppTheme.white
                    text: Symbols.glyph("stop.fill")
                    textFormat: Text.PlainText
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.stop()
                }
                HoverHandler { id: stopHover }
                ToolTipText {
                    objectName: "stopButtonTip"
                    shown: stopHover.hovered
                    y: -height - 6
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: stopButton.Accessible.name
                }
            }

            Rectangle {
                id: sendButton
                objectName: "sendButton"
                enabled: root.canSend
                opacity: root.canSend ? 1 : 0.38
                width: 28
                height: 28
                radius: 14
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: AppTheme.coral }
                    GradientStop { position: 1; color: AppTheme.red }
                }
                Accessible.name: root.isStreaming ? qsTr("Send to steer the running turn") : qsTr("Send")
                Text {
                    anchors.centerIn: parent
                    font.family: Symbols.fontFamily
                    font.pixelSize: 16
                    font.bold: true
                    color: AppTheme.white
                    text: Symbols.glyph("arrow.up")
                    textFormat: Text.PlainText
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.requestSend()
                }
                HoverHandler { id: sendHover }
                ToolTipText {
                    objectName: "sendButtonTip"
                    shown: sendHover.hovered
                    y: -height - 6
                    anchors.right: parent.right
                    text: sendButton.Accessible.name
                }
            }
        }
    }

    Text {
        objectName: "inputHint"
        width: root.width
        horizontalAlignment: Text.AlignHCenter
        font.family: "monospace"
        font.pixelSize: 10
        color: AppTheme.textQuaternary
        // Linux keyboards have no Command key: Ctrl+Return is the send shortcut.
        text: root.isStreaming ? qsTr("Ctrl+\u21b5 to steer \u00b7 stop to cancel") : qsTr("Ctrl+\u21b5 to send")
        textFormat: Text.PlainText
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: root.canSend
        onActivated: root.send()
    }
}
