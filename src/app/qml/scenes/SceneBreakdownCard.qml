import QtQuick
import Vantorel

// A clip's scene breakdown: the header with the selection buttons, the thumbnail strip, the
// scene rows (the first six unless expanded) with the show-more button, and the clip's overall
// description. The card keeps no state: the host owns the selection, the expanded flag and the
// current scene and answers the signals. Every value is a live binding, so another clip with as
// many scenes shows its own titles and times.
Rectangle {
    id: card
    objectName: "sceneBreakdownCard"
    property string summary: ""
    property var segments: []
    property bool showDescriptions: false
    property int activeIndex: -1
    property real totalDuration: 0
    property var segmentImages: []
    property bool isExpanded: false
    property var selectedIDs: []
    // The host offers a selection toggle: only then are checkboxes and the header buttons drawn.
    property bool selectable: false
    signal jump(real seconds)
    signal toggle(int index)
    signal selectAll()
    signal deselectAll()
    signal toggleExpanded()

    readonly property int sceneCount: segments ? segments.length : 0
    readonly property int selectedCount: selectedIDs ? selectedIDs.length : 0
    readonly property int visibleCount: SceneViews.visibleRowCount(sceneCount, isExpanded)
    readonly property bool showHours: SceneViews.showHours(segments || [])

    function isSelected(index) { return selectedIDs ? selectedIDs.indexOf(index) >= 0 : false }

    implicitWidth: 640
    implicitHeight: column.implicitHeight + 40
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
        anchors.margins: 20
        spacing: 16

        Item {
            id: header
            width: parent.width
            height: Math.max(titleRow.implicitHeight, buttons.implicitHeight)
            Row {
                id: titleRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                SymbolText {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "list.bullet.rectangle"
                    size: 18
                    color: AppTheme.accent
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Scene Breakdown")
                    color: AppTheme.textPrimary
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                }
            }
            Row {
                id: buttons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                z: 1
                visible: card.selectable
                HeaderButton {
                    objectName: "sceneSelectAll"
                    label: qsTr("Select all")
                    textColor: AppTheme.textAccent
                    active: SceneViews.selectAllEnabled(card.sceneCount, card.selectedCount)
                    onClicked: card.selectAll()
                }
                HeaderButton {
                    objectName: "sceneUncheckAll"
                    label: qsTr("Uncheck all")
                    textColor: AppTheme.textSecondary
                    active: SceneViews.uncheckAllEnabled(card.selectedCount)
                    onClicked: card.deselectAll()
                }
            }
        }

        SceneScrubberStrip {
            width: parent.width
            visible: SceneViews.showsStrip(card.sceneCount, card.totalDuration)
            segments: card.segments
            activeIndex: card.activeIndex
            segmentImages: card.segmentImages
            onTap: origIdx => card.jump(card.segments[origIdx].start)
        }

        Column {
            id: list
            objectName: "sceneList"
            width: parent.width
            spacing: 2
            visible: card.sceneCount > 0
            Repeater {
                objectName: "sceneRows"
                model: card.visibleCount
                delegate: Column {
                    id: slot
                    required property int index
                    width: list.width
                    spacing: 2
                    SceneRowView {
                        objectName: "sceneRow_" + slot.index
                        width: parent.width
                        seg: card.segments[slot.index]
                        idx: slot.index
                        isActive: slot.index === card.activeIndex
                        isSelected: card.isSelected(slot.index)
                        showDescriptions: card.showDescriptions
                        showHours: card.showHours
                        selectable: card.selectable
                        onJump: seconds => card.jump(seconds)
                        onToggle: index => card.toggle(index)
                    }
                    Item {
                        objectName: "sceneSpacer_" + slot.index
                        visible: SceneViews.spacerAfter(slot.index, card.visibleCount)
                        width: 1
                        height: 1
                    }
                }
            }
            Item {
                objectName: "sceneShowMore"
                visible: card.sceneCount > SceneViews.collapsedRows
                width: parent.width
                height: visible ? moreLabel.implicitHeight + 16 : 0
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: Qt.rgba(1, 1, 1, 0.04)
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.08)
                }
                Row {
                    id: moreLabel
                    anchors.centerIn: parent
                    spacing: 6
                    Text {
                        objectName: "sceneShowMoreText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.isExpanded ? qsTr("Show fewer")
                             : qsTr("Show %n more scenes", "", card.sceneCount - SceneViews.collapsedRows)
                        color: AppTheme.textAccent
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        textFormat: Text.PlainText
                    }
                    SymbolText {
                        objectName: "sceneShowMoreChevron"
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: card.isExpanded ? "chevron.up" : "chevron.down"
                        size: 13
                        font.weight: Font.DemiBold
                        color: AppTheme.textAccent
                    }
                }
                TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: card.toggleExpanded() }
            }
        }

        Column {
            objectName: "sceneOverallDescription"
            visible: card.showDescriptions && card.summary !== ""
            width: parent.width
            spacing: 16
            Rectangle {
                width: parent.width
                height: 1
                color: Qt.rgba(1, 1, 1, 0.1)
            }
            Column {
                width: parent.width
                spacing: 6
                Text {
                    text: qsTr("Overall Description")
                    color: Qt.rgba(1, 1, 1, 0.8)
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "sceneSummaryText"
                    width: parent.width
                    text: card.summary
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Qt.rgba(1, 1, 1, 0.85)
                    font.pixelSize: 13
                }
            }
        }
    }

    // A small bordered button of the header; disabled ones are drawn at 40 %.
    component HeaderButton: Rectangle {
        id: button
        property string label
        property color textColor
        property bool active: true
        signal clicked()
        implicitWidth: buttonText.implicitWidth + 16
        implicitHeight: 22
        radius: 5
        color: Qt.rgba(1, 1, 1, 0.06)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.14)
        opacity: active ? 1 : 0.4
        Text {
            id: buttonText
            anchors.centerIn: parent
            text: button.label
            color: button.textColor
            font.pixelSize: 11
            textFormat: Text.PlainText
        }
        TapHandler {
            gesturePolicy: TapHandler.ReleaseWithinBounds
            enabled: button.active
            onTapped: button.clicked()
        }
    }
}
