import QtQuick
import Vantorel

// The compact scene list of the side column: each scene's title and start time, a click on which
// asks for a seek to the start, and the number of scenes in the header.
Rectangle {
    id: card
    objectName: "sceneSidebarCard"
    property var segments: []
    signal jump(real seconds)

    readonly property int sceneCount: segments ? segments.length : 0
    readonly property bool listHasHours: SceneViews.showHours(segments || [])

    implicitWidth: 340
    implicitHeight: column.implicitHeight + 32
    radius: 14
    color: Qt.rgba(AppTheme.surfaceFill.r, AppTheme.surfaceFill.g, AppTheme.surfaceFill.b, AppTheme.surfaceFill.a * 0.6)
    border.width: 1
    border.color: Qt.rgba(AppTheme.borderSubtle.r, AppTheme.borderSubtle.g, AppTheme.borderSubtle.b,
                          AppTheme.borderSubtle.a * 0.6)

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 12

        Item {
            width: parent.width
            height: headerRow.implicitHeight
            Row {
                id: headerRow
                spacing: 6
                SymbolText {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "list.bullet"
                    size: 15
                    color: Qt.rgba(AppTheme.accent.r, AppTheme.accent.g, AppTheme.accent.b, 0.8)
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Scenes")
                    color: Qt.rgba(1, 1, 1, 0.85)
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
            }
            Text {
                objectName: "sidebarSceneCount"
                anchors.right: parent.right
                anchors.verticalCenter: headerRow.verticalCenter
                text: qsTr("%1").arg(card.sceneCount)
                color: Qt.rgba(1, 1, 1, 0.35)
                font.pixelSize: 12
                font.weight: Font.Medium
                textFormat: Text.PlainText
            }
        }

        Column {
            width: parent.width
            spacing: 2
            Repeater {
                model: card.sceneCount
                delegate: Column {
                    id: entry
                    required property int index
                    readonly property var seg: card.segments[index]
                    width: parent.width
                    spacing: 2
                    Item {
                        objectName: "sidebarScene_" + entry.index
                        width: parent.width
                        height: Math.max(titleText.implicitHeight, timeText.implicitHeight) + 14
                        Text {
                            id: titleText
                            objectName: "sidebarSceneTitle_" + entry.index
                            anchors.left: parent.left
                            anchors.right: timeText.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.seg && entry.seg.title ? entry.seg.title : qsTr("Untitled scene")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Qt.rgba(1, 1, 1, 0.85)
                            font.pixelSize: 12
                            font.weight: Font.Medium
                        }
                        Text {
                            id: timeText
                            objectName: "sidebarSceneTime_" + entry.index
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: SceneViews.sidebarTime(entry.seg ? entry.seg.start : 0, card.listHasHours)
                            color: Qt.rgba(1, 1, 1, 0.3)
                            font.pixelSize: 10
                            textFormat: Text.PlainText
                        }
                        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: card.jump(entry.seg ? entry.seg.start : 0) }
                    }
                    Rectangle {
                        objectName: "sidebarSeparator_" + entry.index
                        visible: entry.index < card.sceneCount - 1
                        width: parent.width
                        height: 1
                        color: Qt.rgba(1, 1, 1, 0.07)
                    }
                }
            }
        }
    }
}
