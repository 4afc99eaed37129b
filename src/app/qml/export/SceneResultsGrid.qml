import QtQuick
import QtQuick.Layouts
import Vantorel

// The matched scenes of a reply over one SceneResultsGridModel: a header with the count, the
// export button, the drag chip and the selection buttons, the cards in adaptive columns, and the
// two export sheets. A window resize suppresses the cards' move animations until 300 ms after
// its last step (Linux tells no live-resize start or end).
Item {
    id: grid
    objectName: "sceneResultsGrid"
    property var model: null
    property bool isLiveResizing: false

    readonly property color accent: AppTheme.red
    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)

    implicitWidth: 720
    implicitHeight: column.implicitHeight

    onWidthChanged: {
        isLiveResizing = true
        resizeQuiet.restart()
    }
    Timer {
        id: resizeQuiet
        interval: 300
        onTriggered: grid.isLiveResizing = false
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 12

        RowLayout {
            z: 1
            Layout.fillWidth: true
            RowLayout {
                spacing: 8
                SymbolText { symbol: "clock.arrow.circlepath"; size: 14; color: grid.accent }
                Text {
                    objectName: "sceneGridHeader"
                    text: grid.model ? grid.model.headerText : ""
                    color: grid.grey
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    textFormat: Text.PlainText
                }
            }
            Item { Layout.fillWidth: true }
            RowLayout {
                spacing: 12

                Rectangle {
                    id: exportButton
                    objectName: "sceneExportButton"
                    readonly property bool shown: grid.model ? grid.model.hasSelection : false
                    readonly property bool active: grid.model ? grid.model.exportEnabled : false
                    readonly property string help: grid.model ? grid.model.exportHelp : ""
                    visible: shown
                    opacity: grid.model && grid.model.uncutCount === 0 ? 0.38 : 1
                    implicitWidth: exportRow.implicitWidth + 16
                    implicitHeight: exportRow.implicitHeight + 8
                    radius: 6
                    color: Qt.rgba(grid.accent.r, grid.accent.g, grid.accent.b, 0.15)
                    border.width: 1
                    border.color: Qt.rgba(grid.accent.r, grid.accent.g, grid.accent.b, 0.3)
                    RowLayout {
                        id: exportRow
                        anchors.centerIn: parent
                        spacing: 5
                        SymbolText {
                            visible: !(grid.model && grid.model.exporting)
                            symbol: "square.and.arrow.up"
                            size: 11
                            color: grid.accent
                        }
                        Rectangle {
                            visible: grid.model ? grid.model.exporting : false
                            width: 10; height: 10; radius: 5
                            color: "transparent"; border.width: 2; border.color: "white"
                        }
                        Text {
                            objectName: "sceneExportText"
                            text: grid.model ? grid.model.exportText : ""
                            color: grid.accent
                            font.pixelSize: 11
                            textFormat: Text.PlainText
                        }
                    }
                    HoverHandler { id: exportHover }
                    ToolTipText { shown: exportHover.hovered; text: exportButton.help }
                    TapHandler {
                        enabled: exportButton.active
                        gesturePolicy: TapHandler.ReleaseWithinBounds
                        onTapped: grid.model.exportSelected()
                    }
                }

                Item {
                    id: chip
                    objectName: "sceneDragChip"
                    readonly property bool shown: grid.model ? grid.model.hasSelection : false
                    readonly property bool active: grid.model ? grid.model.chipActive : false
                    readonly property string help: active ? "" : (grid.model ? grid.model.chipHelp : "")
                    visible: shown
                    opacity: active ? 1 : 0.38
                    implicitWidth: chipLook.implicitWidth
                    implicitHeight: chipLook.implicitHeight
                    Rectangle {
                        id: chipLook
                        anchors.fill: parent
                        implicitWidth: chipRow.implicitWidth + 14
                        implicitHeight: chipRow.implicitHeight + 6
                        radius: 6
                        color: Qt.rgba(grid.accent.r, grid.accent.g, grid.accent.b, 0.15)
                        border.width: 1
                        border.color: Qt.rgba(grid.accent.r, grid.accent.g, grid.accent.b, 0.3)
                        RowLayout {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 4
                            SymbolText { symbol: "arrow.up.doc.on.clipboard"; size: 10; color: grid.accent }
                            Text {
                                objectName: "sceneDragChipText"
                                text: grid.model ? grid.model.chipText : ""
                                color: grid.accent
                                font.pixelSize: 10
                                textFormat: Text.PlainText
                            }
                        }
                    }
                    MultiFileDragItem {
                        objectName: "sceneDragChipHost"
                        anchors.fill: parent
                        visible: chip.active
                        enabled: chip.active
                        fileUrls: chip.active ? grid.model.dragFiles : []
                        securityScopedFolder: grid.model ? grid.model.dragFolder : ""
                    }
                    HoverHandler { id: chipHover }
                    ToolTipText { shown: chip.help !== "" && chipHover.hovered; text: chip.help }
                    TapHandler {
                        enabled: !chip.active
                        onTapped: grid.model.uncutCheck()
                    }
                }

                Rectangle {
                    objectName: "sceneSelectAll"
                    readonly property bool active: grid.model ? grid.model.selectAllEnabled : false
                    opacity: active ? 1 : 0.38
                    implicitWidth: selectAllText.implicitWidth + 16
                    implicitHeight: selectAllText.implicitHeight + 6
                    radius: 5
                    color: Qt.rgba(1, 1, 1, 0.06)
                    border.color: Qt.rgba(0.3, 0.3, 0.3, 0.5)
                    Text { id: selectAllText; anchors.centerIn: parent; text: qsTr("Select all"); color: grid.accent; font.pixelSize: 11 }
                    TapHandler { enabled: parent.active; onTapped: grid.model.selectAll() }
                }
                Rectangle {
                    objectName: "sceneUncheckAll"
                    readonly property bool active: grid.model ? grid.model.uncheckAllEnabled : false
                    opacity: active ? 1 : 0.38
                    implicitWidth: uncheckText.implicitWidth + 16
                    implicitHeight: uncheckText.implicitHeight + 6
                    radius: 5
                    color: Qt.rgba(1, 1, 1, 0.06)
                    border.color: Qt.rgba(0.3, 0.3, 0.3, 0.5)
                    Text { id: uncheckText; anchors.centerIn: parent; text: qsTr("Uncheck all"); color: grid.grey; font.pixelSize: 11 }
                    TapHandler { enabled: parent.active; onTapped: grid.model.uncheckAll() }
                }
            }
        }

        AdaptiveColumnsLayout {
            id: cards
            objectName: "sceneCards"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            minItemWidth: 320
            maxItemWidth: 520
            spacing: 10
            itemHeight: 172
            Repeater {
                model: grid.model
                delegate: SceneCard {
                    Behavior on x { enabled: !grid.isLiveResizing; NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                    Behavior on y { enabled: !grid.isLiveResizing; NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                    onToggled: grid.model.toggle(index)
                    onTapped: grid.model.play(index)
                    onBlockedDrag: grid.model.uncutCheck()
                    onDragScopeNeeded: grid.model.retainExportFolderScope()
                    onFramesWanted: grid.model.requestFrames(index)
                }
            }
        }
    }

    // The sheets, over a dim that keeps clicks off the cards.
    Rectangle {
        objectName: "sceneSheetScrim"
        anchors.fill: parent
        visible: uncut.visible || progress.visible
        color: "#99000000"
        TapHandler {}
    }
    UncutScenesSheet {
        id: uncut
        anchors.centerIn: parent
        visible: grid.model ? grid.model.showUncutSheet : false
        sceneCount: grid.model ? grid.model.uncutSheetCount : 0
        offersUnselect: true
        onCut: grid.model.cutUncut()
        onUnselect: grid.model.unselectUncut()
        onDismiss: grid.model.dismissUncut()
    }
    ExportProgressSheet {
        id: progress
        objectName: "gridExportSheet"
        anchors.centerIn: parent
        visible: grid.model ? grid.model.sheetState !== "" : false
        sheetState: grid.model && grid.model.sheetState !== "" ? grid.model.sheetState : "exporting"
        service: grid.model ? grid.model.service : null
        outputDir: grid.model ? grid.model.sheetOutputDir : ""
        count: grid.model ? grid.model.sheetCount : 0
        onCloseRequested: grid.model.dismissSheet()
    }
}
