import QtQuick
import Vantorel

// A page's centred title and subtitle, each revealed a moment after the page turns active.
// Both wrap onto as many lines as they need; neither is ever cut.
Column {
    id: headline
    property string title
    property string subtitle
    property bool isActive: false

    spacing: 12

    StaggeredReveal { id: titleReveal; isActive: headline.isActive; delay: 0.05 }
    StaggeredReveal { id: subtitleReveal; isActive: headline.isActive; delay: 0.15 }

    Text {
        objectName: "headlineTitle"
        width: headline.width
        text: headline.title
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 34
        font.bold: true
        color: AppTheme.textPrimary
        opacity: titleReveal.revealOpacity
        transform: Translate { y: titleReveal.offset }
    }
    Text {
        objectName: "headlineSubtitle"
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(480, headline.width)
        text: headline.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 16
        lineHeightMode: Text.FixedHeight
        lineHeight: fontMetrics.lineSpacing + 3
        color: AppTheme.textSecondary
        opacity: subtitleReveal.revealOpacity
        transform: Translate { y: subtitleReveal.offset }
        FontMetrics { id: fontMetrics; font.pixelSize: 16 }
    }
}
