import QtQuick
import QtQuick.Layouts
import Vantorel

// One scene result: its title and time, whether its cut is finished or being made. Its drag
// hands over finished cut files only; a drag with none asks the grid for the uncut sheet.
Rectangle {
    id: card
    required property int index
    required property string key
    required property string title
    required property string timeLabel
    required property bool exporting
    required property bool finished
    required property bool selected
    required property var dragUrls

    signal toggled()
    signal blocked()
    signal dragging()

    objectName: "sceneCard_" + index
    implicitWidth: 212
    implicitHeight: 96
    radius: 10
    color: AppTheme.gray15
    border.width: card.selected ? 2 : 1
    border.color: card.selected ? AppTheme.selectionAccent : AppTheme.cardBorder

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 4
        Text {
            objectName: "sceneCardTitle"
            Layout.fillWidth: true
            text: card.title
            elide: Text.ElideRight
            color: AppTheme.textPrimary
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        Text {
            text: card.timeLabel
            color: AppTheme.textSecondary
            font.pixelSize: 12
        }
        Item { Layout.fillHeight: true }
        Text {
            objectName: "sceneCardState"
            text: card.exporting ? qsTr("Exporting…") : card.finished ? qsTr("Exported") : qsTr("Not exported")
            color: card.finished && !card.exporting ? AppTheme.green : AppTheme.textSecondary
            font.pixelSize: 11
        }
    }

    SceneDragItem {
        objectName: "sceneCardDrag"
        anchors.fill: parent
        fileUrls: card.dragUrls
        onClicked: card.toggled()
        onBlockedDrag: card.blocked()
        onDragStarted: card.dragging()
    }
}
