import QtQuick
import Vantorel

// The model's reasoning above its answer: open and unlabelled while it streams, then folded
// behind a "Reasoning" header. A fold posts thinkingBlockCollapsed once its animation has ended.
Item {
    id: root
    property string text
    property bool isInProgress: false
    property bool expanded: false
    // 0 folded .. 1 open; animated by the toggle.
    property real openness: 0

    implicitWidth: 480
    implicitHeight: isInProgress ? (text.length > 0 ? streamingBody.implicitHeight + 16 : 0)
                                 : header.height + (body.implicitHeight + 10) * openness
    visible: !isInProgress || text.length > 0
    clip: true

    function toggle() {
        fold.stop()
        fold.collapsing = expanded
        expanded = !expanded
        fold.from = openness
        fold.to = expanded ? 1 : 0
        fold.start()
    }

    NumberAnimation {
        id: fold
        property bool collapsing: false
        target: root
        property: "openness"
        duration: 200
        easing.type: Easing.InOutQuad
        // Only a fold that ran to its end: an interrupted one is not finished.
        onFinished: if (collapsing) ChatText.postThinkingBlockCollapsed()
    }

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Qt.rgba(1, 1, 1, 0.04)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
    }

    Text {
        id: streamingBody
        objectName: "reasoningStreaming"
        visible: root.isInProgress
        x: 10
        y: 8
        width: root.width - 20
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: AppTheme.textSecondary
        text: root.isInProgress ? ChatText.reasoningRichText(root.text) : ""
        onLinkActivated: (link) => ChatText.openLink(link)
    }

    Item {
        id: header
        objectName: "reasoningHeader"
        visible: !root.isInProgress
        width: headerRow.implicitWidth + 20
        height: visible ? headerRow.implicitHeight + 12 : 0

        Row {
            id: headerRow
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            Text {
                anchors.verticalCenter: parent.verticalCenter
                font.family: Symbols.fontFamily
                font.pixelSize: 11
                color: AppTheme.textSecondary
                text: Symbols.glyph(root.expanded ? "chevron.down" : "chevron.right")
                textFormat: Text.PlainText
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                font.family: Symbols.fontFamily
                font.pixelSize: 12
                color: AppTheme.textSecondary
                text: Symbols.glyph("brain")
                textFormat: Text.PlainText
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                font.pixelSize: 12
                font.weight: Font.Medium
                color: AppTheme.textSecondary
                text: qsTr("Reasoning")
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: root.toggle()
        }
    }

    Text {
        id: body
        objectName: "reasoningBody"
        visible: !root.isInProgress && root.openness > 0
        x: 10
        y: header.height
        width: root.width - 20
        opacity: root.openness
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: AppTheme.textSecondary
        text: root.isInProgress ? "" : ChatText.reasoningRichText(root.text)
        onLinkActivated: (link) => ChatText.openLink(link)
    }
}
