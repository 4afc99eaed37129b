import QtQuick
import Vantorel

// One scene of the breakdown: its title (or "Untitled scene") and description on the left, a
// click on which asks for a seek to the scene's start; its time range and checkbox on the right.
// Everything shown comes from the properties, so a new scene in the same row shows at once.
Item {
    id: row
    property var seg: ({})
    property int idx: 0
    property bool isActive: false
    property bool isSelected: false
    property bool showDescriptions: false
    property bool showHours: false
    // Whether the card has a selection toggle: without one there is no checkbox.
    property bool selectable: false
    signal jump(real seconds)
    signal toggle(int index)

    readonly property string titleText: seg && seg.title ? seg.title : qsTr("Untitled scene")
    readonly property string descriptionText: seg && seg.description ? seg.description : ""
    readonly property real verticalPadding: showDescriptions ? 10 : 7

    implicitHeight: Math.max(titleColumn.implicitHeight, rightColumn.implicitHeight) + 2 * verticalPadding
    implicitWidth: 400

    Rectangle {
        id: background
        objectName: "sceneRowBackground"
        anchors.fill: parent
        radius: 8
        color: row.isActive ? Qt.rgba(AppTheme.coral.r, AppTheme.coral.g, AppTheme.coral.b, 0.09)
             : row.isSelected ? Qt.rgba(AppTheme.accent.r, AppTheme.accent.g, AppTheme.accent.b, 0.07)
             : Qt.rgba(1, 1, 1, 0.03)
        border.width: 1.5
        border.color: row.isActive ? Qt.rgba(1, 1, 1, 0.3) : "transparent"
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        Behavior on border.color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
    }

    Item {
        id: titleArea
        objectName: "sceneRowTitle_" + row.idx
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: rightColumn.left
        anchors.rightMargin: 10
        anchors.top: parent.top
        anchors.topMargin: row.verticalPadding
        height: titleColumn.implicitHeight

        Column {
            id: titleColumn
            width: parent.width
            spacing: 4
            Text {
                objectName: "sceneRowTitleText_" + row.idx
                width: parent.width
                text: row.titleText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: AppTheme.textPrimary
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "sceneRowDescription_" + row.idx
                width: parent.width
                visible: row.showDescriptions && row.descriptionText !== ""
                text: row.descriptionText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Qt.rgba(1, 1, 1, 0.55)
                font.pixelSize: 13
            }
        }
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: row.jump(row.seg ? row.seg.start : 0) }
    }

    Column {
        id: rightColumn
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.top: parent.top
        anchors.topMargin: row.verticalPadding
        spacing: 2

        Text {
            objectName: "sceneRowTime_" + row.idx
            anchors.right: parent.right
            text: SceneViews.rowTimeRange(row.seg ? row.seg.start : 0, row.seg ? row.seg.end : 0, row.showHours)
            color: Qt.rgba(1, 1, 1, 0.35)
            font.pixelSize: 10
            font.weight: Font.Medium
            textFormat: Text.PlainText
        }
        Item {
            objectName: "sceneRowCheckbox_" + row.idx
            anchors.right: parent.right
            visible: row.selectable
            width: 44
            height: visible ? 44 : 0
            SceneCheckbox {
                anchors.centerIn: parent
                isSelected: row.isSelected
            }
            TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: row.toggle(row.idx) }
        }
    }
}
