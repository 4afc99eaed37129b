import QtQuick
import QtQuick.Layouts
import Vantorel

// A beat-sheet reply over one BeatSheetModel: the prose, the header with the drag chip and the
// selection buttons, one BeatRowView per beat, the questions, and the action row with the export
// button and the refine popover; the uncut-scenes and progress sheets lie over it.
Item {
    id: sheet
    objectName: "beatSheet"
    property var model: null

    readonly property color accent: AppTheme.red
    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)
    readonly property color surface: Qt.rgba(0.15, 0.15, 0.15, 0.6)
    readonly property bool sheetShown: uncut.visible || progress.visible

    implicitWidth: 640
    implicitHeight: Math.max(column.implicitHeight, sheetShown ? 260 : 0)

    component Gradient2: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: Qt.rgba(0.95, 0.44, 0.17, 1) }
        GradientStop { position: 1; color: AppTheme.red }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 16

        MarkdownMessageText {
            objectName: "beatSheetProse"
            Layout.fillWidth: true
            visible: sheet.model && sheet.model.cleanText !== ""
            markdown: sheet.model ? sheet.model.cleanText : ""
        }

        ColumnLayout {
            visible: sheet.model ? sheet.model.hasBeats : false
            Layout.fillWidth: true
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: qsTr("BEAT SHEET")
                    color: sheet.grey
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.5
                }
                Item { Layout.fillWidth: true }

                Item {
                    id: chip
                    objectName: "beatDragChip"
                    readonly property bool shown: sheet.model ? sheet.model.dragFiles.length > 0 : false
                    readonly property bool blocked: sheet.model ? sheet.model.chipBlocked : false
                    visible: shown
                    opacity: blocked ? 0.38 : 1
                    implicitWidth: chipLook.implicitWidth
                    implicitHeight: chipLook.implicitHeight
                    Rectangle {
                        id: chipLook
                        anchors.fill: parent
                        implicitWidth: chipRow.implicitWidth + 14
                        implicitHeight: chipRow.implicitHeight + 6
                        radius: 6
                        color: Qt.rgba(sheet.accent.r, sheet.accent.g, sheet.accent.b, 0.15)
                        border.width: 1
                        border.color: Qt.rgba(sheet.accent.r, sheet.accent.g, sheet.accent.b, 0.3)
                        RowLayout {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 4
                            SymbolText { symbol: "arrow.up.doc.on.clipboard"; size: 10; color: sheet.accent }
                            Text {
                                objectName: "beatDragChipText"
                                text: sheet.model ? sheet.model.chipText : ""
                                color: sheet.accent
                                font.pixelSize: 10
                                textFormat: Text.PlainText
                            }
                        }
                    }
                    MultiFileDragItem {
                        objectName: "beatDragChipHost"
                        anchors.fill: parent
                        visible: chip.shown && !chip.blocked
                        enabled: visible
                        fileUrls: visible ? sheet.model.dragFiles : []
                        securityScopedFolder: sheet.model ? sheet.model.dragFolder : ""
                        onDragStart: sheet.model.prepareDragFiles()
                        onDropped: sheet.model.dropped()
                    }
                    HoverHandler { id: chipHover }
                    ToolTipText { shown: chip.blocked && chipHover.hovered; text: sheet.model ? sheet.model.chipHelp : "" }
                    TapHandler {
                        enabled: chip.blocked
                        onTapped: sheet.model.chipClicked()
                    }
                }

                HeaderButton {
                    objectName: "beatSelectAll"
                    label: qsTr("Select all")
                    textColor: sheet.accent
                    active: sheet.model ? sheet.model.selectAllEnabled : false
                    onActivated: sheet.model.selectAll()
                }
                HeaderButton {
                    objectName: "beatUncheckAll"
                    label: qsTr("Uncheck all")
                    textColor: sheet.grey
                    active: sheet.model ? sheet.model.uncheckAllEnabled : false
                    onActivated: sheet.model.uncheckAll()
                }
            }

            Repeater {
                objectName: "beatRows"
                model: sheet.model
                delegate: BeatRowView {
                    id: beatRow
                    Layout.fillWidth: true
                    // Under a sheet the rows take no clicks: its buttons' handlers would pass the
                    // press on to the row below.
                    enabled: !sheet.sheetShown
                    selectedUrls: sheet.model.dragFiles
                    securityScopedFolder: sheet.model.dragFolder
                    onTapped: sheet.model.tap(index)
                    onToggled: sheet.model.toggle(index)
                    onClicked: sheet.model.rowClicked(index)
                    onMultiDragStart: sheet.model.prepareDragFiles()
                    onDropped: sheet.model.dropped()
                    onDragRequested: {
                        const url = sheet.model.rowDragFile(index)
                        if (url.toString() !== "")
                            beatRow.startOwnDrag(url)
                    }
                }
            }
        }

        QuestionsSection {
            Layout.fillWidth: true
            visible: sheet.model ? sheet.model.questionLines.length > 0 : false
            lines: sheet.model ? sheet.model.questionLines : []
        }

        ColumnLayout {
            Layout.topMargin: 4
            spacing: 6
            RowLayout {
                spacing: 8
                Rectangle {
                    id: exportButton
                    objectName: "beatExportButton"
                    readonly property bool active: sheet.model ? sheet.model.exportEnabled : false
                    opacity: sheet.model ? sheet.model.exportOpacity : 0.38
                    implicitWidth: exportRow.implicitWidth + 32
                    implicitHeight: exportRow.implicitHeight + 18
                    radius: height / 2
                    gradient: Gradient2 {}
                    RowLayout {
                        id: exportRow
                        anchors.centerIn: parent
                        spacing: 6
                        SymbolText { symbol: sheet.model ? sheet.model.exportSymbol : "arrow.down.to.line"; size: 12; color: "white" }
                        Text {
                            objectName: "beatExportText"
                            text: sheet.model ? sheet.model.exportText : ""
                            color: "white"
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            textFormat: Text.PlainText
                        }
                    }
                    HoverHandler { id: exportHover }
                    ToolTipText { shown: exportHover.hovered; text: sheet.model ? sheet.model.exportHelp : "" }
                    TapHandler {
                        enabled: exportButton.active
                        gesturePolicy: TapHandler.ReleaseWithinBounds
                        onTapped: sheet.model.exportScenes()
                    }
                }

                Rectangle {
                    id: refineButton
                    objectName: "beatRefineButton"
                    implicitWidth: refineRow.implicitWidth + 32
                    implicitHeight: refineRow.implicitHeight + 18
                    radius: height / 2
                    color: Qt.rgba(0.15, 0.15, 0.15, 0.6 * 0.5)
                    border.width: 1
                    border.color: Qt.rgba(0.3, 0.3, 0.3, 0.5 * 0.5)
                    RowLayout {
                        id: refineRow
                        anchors.centerIn: parent
                        spacing: 5
                        SymbolText { symbol: "arrow.counterclockwise"; size: 11; color: sheet.grey }
                        Text { text: qsTr("Refine"); color: sheet.grey; font.pixelSize: 13; font.weight: Font.Medium }
                    }
                    TapHandler {
                        gesturePolicy: TapHandler.ReleaseWithinBounds
                        onTapped: sheet.model.openRefine()
                    }

                    // The popover, below the button; a click outside closes it and keeps the notes.
                    Rectangle {
                        id: popover
                        objectName: "refinePopover"
                        visible: sheet.model ? sheet.model.showRefinePopover : false
                        z: 10
                        y: refineButton.height + 8
                        width: popoverColumn.implicitWidth + 32
                        height: popoverColumn.implicitHeight + 32
                        radius: 10
                        color: Qt.rgba(0.15, 0.15, 0.15, 1)
                        border.color: Qt.rgba(0.3, 0.3, 0.3, 0.5)
                        onVisibleChanged: if (visible) notes.forceActiveFocus()
                        ColumnLayout {
                            id: popoverColumn
                            anchors.centerIn: parent
                            spacing: 12
                            Text { text: qsTr("Refine beat sheet"); color: "white"; font.pixelSize: 13; font.weight: Font.DemiBold }
                            Rectangle {
                                Layout.preferredWidth: 260
                                implicitHeight: notes.implicitHeight + 16
                                radius: 8
                                color: Qt.rgba(0.15, 0.15, 0.15, 0.6 * 0.6)
                                TextInput {
                                    id: notes
                                    objectName: "refineNotes"
                                    anchors.fill: parent
                                    anchors.margins: 8
                                    color: "white"
                                    font.pixelSize: 13
                                    clip: true
                                    text: sheet.model ? sheet.model.refineText : ""
                                    onTextEdited: sheet.model.refineText = text
                                    onAccepted: sheet.model.submitRefine()
                                    Text {
                                        visible: notes.text === ""
                                        text: qsTr("Any notes? (optional)")
                                        color: Qt.rgba(0.6, 0.6, 0.6, 0.7)
                                        font.pixelSize: 13
                                    }
                                }
                            }
                            RowLayout {
                                Item { Layout.fillWidth: true }
                                Text {
                                    objectName: "refineCancel"
                                    text: qsTr("Cancel")
                                    color: sheet.grey
                                    font.pixelSize: 13
                                    TapHandler { onTapped: sheet.model.cancelRefine() }
                                }
                                Rectangle {
                                    objectName: "refineRegenerate"
                                    implicitWidth: regenText.implicitWidth + 28
                                    implicitHeight: regenText.implicitHeight + 14
                                    radius: height / 2
                                    gradient: Gradient2 {}
                                    Text {
                                        id: regenText
                                        anchors.centerIn: parent
                                        text: qsTr("Regenerate")
                                        color: "white"
                                        font.pixelSize: 13
                                        font.weight: Font.DemiBold
                                    }
                                    TapHandler { onTapped: sheet.model.submitRefine() }
                                }
                            }
                        }
                    }
                }
            }
            Text {
                objectName: "beatDurationLine"
                visible: text !== ""
                text: sheet.model ? sheet.model.durationLine : ""
                color: sheet.grey
                font.pixelSize: 10
                textFormat: Text.PlainText
            }
        }
    }

    // Outside the popover: closes it, the notes stay.
    TapHandler {
        enabled: sheet.model ? sheet.model.showRefinePopover : false
        onTapped: function(eventPoint) {
            const p = popover.mapFromItem(sheet, eventPoint.position)
            if (p.x < 0 || p.y < 0 || p.x > popover.width || p.y > popover.height)
                sheet.model.showRefinePopover = false
        }
    }

    Rectangle {
        anchors.fill: parent
        visible: sheet.sheetShown
        color: "#99000000"
        TapHandler {}
    }
    UncutScenesSheet {
        id: uncut
        anchors.centerIn: parent
        visible: sheet.model ? sheet.model.showUncutSheet : false
        sceneCount: sheet.model ? sheet.model.uncutSheetCount : 0
        offersUnselect: sheet.model ? sheet.model.uncutSheetOffersUnselect : false
        onCut: sheet.model.cutUncutScenes()
        onUnselect: sheet.model.unselectUncutScenes()
        onDismiss: sheet.model.dismissUncutSheet()
    }
    ExportProgressSheet {
        id: progress
        anchors.centerIn: parent
        visible: sheet.model ? sheet.model.sheetState !== "" : false
        sheetState: sheet.model && sheet.model.sheetState !== "" ? sheet.model.sheetState : "exporting"
        service: sheet.model ? sheet.model.service : null
        outputDir: sheet.model ? sheet.model.sheetOutputDir : ""
        count: sheet.model ? sheet.model.sheetCount : 0
        onCloseRequested: sheet.model.dismissSheet()
    }

    component HeaderButton: Rectangle {
        id: button
        property string label
        property color textColor
        property bool active: true
        signal activated()
        opacity: active ? 1 : 0.38
        implicitWidth: buttonText.implicitWidth + 16
        implicitHeight: buttonText.implicitHeight + 6
        radius: 5
        color: Qt.rgba(1, 1, 1, 0.06)
        border.color: Qt.rgba(0.3, 0.3, 0.3, 0.5)
        Text { id: buttonText; anchors.centerIn: parent; text: button.label; color: button.textColor; font.pixelSize: 11; textFormat: Text.PlainText }
        TapHandler { enabled: button.active; onTapped: button.activated() }
    }
}
