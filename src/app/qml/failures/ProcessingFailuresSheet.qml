import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The processing issues sheet: "Processing Issues" with the summary, "Done" (also on Return),
// and one row per file that was not processed completely. `failures` is the
// ProcessingFailuresModel over the app state's failed tasks.
FocusScope {
    id: sheet
    objectName: "processingFailuresSheet"
    property var failures: null
    signal dismissed()

    implicitWidth: 680
    implicitHeight: 480
    focus: true
    Keys.onReturnPressed: sheet.dismissed()
    Keys.onEnterPressed: sheet.dismissed()

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: AppTheme.gray10
        border.color: AppTheme.cardBorder
    }

    Column {
        anchors.fill: parent

        Item {
            id: header
            width: parent.width
            height: titles.implicitHeight + 32
            Column {
                id: titles
                x: 20
                y: 16
                spacing: 2
                Text {
                    text: "Processing Issues"
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: AppTheme.textPrimary
                }
                Text {
                    objectName: "failuresSummary"
                    text: sheet.failures ? sheet.failures.summaryText : ""
                    font.pixelSize: 12
                    color: AppTheme.textSecondary
                    textFormat: Text.PlainText
                }
            }
            Button {
                id: done
                objectName: "failuresDone"
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                text: "Done"
                onClicked: sheet.dismissed()
                contentItem: Text {
                    text: done.text
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: "white"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    textFormat: Text.PlainText
                }
                background: Rectangle {
                    implicitWidth: 64
                    implicitHeight: 26
                    radius: 6
                    color: done.down ? Qt.darker(AppTheme.red, 1.2) : AppTheme.red
                }
            }
        }

        Rectangle { width: parent.width; height: 1; color: AppTheme.cardBorder }

        ListView {
            id: list
            objectName: "failuresList"
            width: parent.width
            height: sheet.height - header.height - 1
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: sheet.failures
            ScrollBar.vertical: ScrollBar {}
            delegate: FailedTaskRow { failures: sheet.failures }
        }
    }
}
