import QtQuick
import Vantorel

// The open questions under a beat sheet; absent when there are none.
Column {
    id: root
    property var lines: []

    visible: lines.length > 0
    spacing: 6

    Text {
        text: "QUESTIONS"
        font.pixelSize: 10
        font.weight: Font.DemiBold
        font.letterSpacing: 1.5
        color: AppTheme.textSecondary
    }

    Column {
        spacing: 4
        width: root.width
        Repeater {
            model: root.lines
            Row {
                required property string modelData
                spacing: 6
                width: root.width
                Text {
                    topPadding: 1
                    text: "\u2022"
                    font.pixelSize: 11
                    color: AppTheme.textSecondary
                }
                Text {
                    width: parent.width - 12
                    text: modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: AppTheme.textSecondary
                }
            }
        }
    }
}
