import QtQuick
import Vantorel

// The question before an export writes over finished files: replace them, skip them (and cut
// the rest), or cancel the export.
Rectangle {
    id: prompt
    objectName: "overwritePrompt"
    property int count: 0
    signal replace()
    signal skip()
    signal cancel()

    implicitWidth: 440
    implicitHeight: column.implicitHeight + 40
    radius: 12
    color: AppTheme.gray15
    border.color: AppTheme.cardBorder

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        spacing: 12
        Text {
            text: qsTr("Replace existing files?")
            color: AppTheme.textPrimary
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "overwritePromptDetail"
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("%n of the selected scenes already have a finished file in this folder.", "", prompt.count)
            color: AppTheme.textSecondary
            font.pixelSize: 13
            textFormat: Text.PlainText
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            PromptButton { objectName: "overwriteCancel"; label: qsTr("Cancel"); onClicked: prompt.cancel() }
            PromptButton { objectName: "overwriteSkip"; label: qsTr("Skip"); onClicked: prompt.skip() }
            PromptButton { objectName: "overwriteReplace"; label: qsTr("Replace"); onClicked: prompt.replace() }
        }
    }

    component PromptButton: Rectangle {
        id: button
        property string label
        signal clicked()
        implicitWidth: text.implicitWidth + 28
        implicitHeight: 28
        radius: 6
        color: AppTheme.chipFill
        border.color: AppTheme.chipBorder
        Text {
            id: text
            anchors.centerIn: parent
            text: button.label
            color: AppTheme.textPrimary
            textFormat: Text.PlainText
        }
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: button.clicked() }
    }
}
