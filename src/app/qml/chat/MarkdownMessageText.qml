import QtQuick
import Vantorel

// An assistant answer: normalised into its sections and shown as rich text. The text comes from
// a model: the writer lets no HTML of it through, and a link opens only when clicked.
Text {
    id: root
    property string markdown

    textFormat: Text.RichText
    wrapMode: Text.Wrap
    font.pixelSize: 13
    color: AppTheme.textPrimary
    text: ChatText.answerRichText(markdown)
    onLinkActivated: (link) => ChatText.openLink(link)

    HoverHandler {
        cursorShape: root.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
