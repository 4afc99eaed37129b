import QtQuick
import QtQuick.Layouts
import Vantorel

// The scene results of a chat answer as cards over the grid's export model: a click selects,
// a drag hands over finished cuts, the export action cuts the selection's pending scenes.
Rectangle {
    id: grid
    objectName: "sceneResultsGrid"
    property var model: null

    color: AppTheme.gray10
    implicitWidth: 720
    implicitHeight: 420

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        GridView {
            id: cards
            objectName: "sceneCards"
            Layout.fillWidth: true
            Layout.fillHeight: true
            cellWidth: 224
            cellHeight: 108
            interactive: false
            model: grid.model
            delegate: SceneCard {
                onToggled: grid.model.toggleSelected(index)
                onBlocked: grid.model.blockedDrag()
                onDragging: grid.model.dragStarted()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Text {
                id: note
                objectName: "uncutSelectionNote"
                visible: grid.model ? grid.model.selectionPending : false
                text: qsTr("Selected scenes haven't been exported yet")
                color: AppTheme.textSecondary
                font.pixelSize: 12
                font.underline: true
                TapHandler { onTapped: grid.model.blockedDrag() }
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                objectName: "sceneExportButton"
                readonly property bool enabled: grid.model ? grid.model.canExport : false
                implicitWidth: exportLabel.implicitWidth + 28
                implicitHeight: 30
                radius: 6
                opacity: enabled ? 1 : 0.45
                color: AppTheme.chipFill
                border.color: AppTheme.chipBorder
                Text {
                    id: exportLabel
                    anchors.centerIn: parent
                    text: qsTr("Export selected scenes")
                    color: AppTheme.textPrimary
                }
                TapHandler {
                    enabled: parent.enabled
                    onTapped: grid.model.exportSelection()
                }
            }
        }
    }

    // Dims the cards behind an open sheet and keeps clicks off them.
    Rectangle {
        objectName: "sceneSheetScrim"
        anchors.fill: parent
        visible: uncut.visible || progress.visible
        color: "#99000000"
        TapHandler {}
    }

    Rectangle {
        id: uncut
        objectName: "uncutScenesSheet"
        visible: grid.model ? grid.model.showUncutSheet : false
        anchors.centerIn: parent
        implicitWidth: 420
        implicitHeight: uncutColumn.implicitHeight + 40
        radius: 12
        color: AppTheme.gray15
        border.color: AppTheme.cardBorder
        ColumnLayout {
            id: uncutColumn
            anchors.fill: parent
            anchors.margins: 20
            spacing: 12
            Text {
                objectName: "uncutScenesText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("%n selected scene(s) not exported yet", "", grid.model ? grid.model.uncutCount : 0)
                color: AppTheme.textPrimary
                font.pixelSize: 15
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                Repeater {
                    model: [
                        { name: "uncutUnselect", label: qsTr("Unselect"), act: () => grid.model.unselectUncut() },
                        { name: "uncutDismiss", label: qsTr("Not now"), act: () => grid.model.dismissUncut() },
                        { name: "uncutCut", label: qsTr("Export"), act: () => grid.model.cutUncut() }
                    ]
                    delegate: Rectangle {
                        required property var modelData
                        objectName: modelData.name
                        implicitWidth: buttonLabel.implicitWidth + 28
                        implicitHeight: 28
                        radius: 6
                        color: AppTheme.chipFill
                        border.color: AppTheme.chipBorder
                        Text {
                            id: buttonLabel
                            anchors.centerIn: parent
                            text: parent.modelData.label
                            color: AppTheme.textPrimary
                        }
                        TapHandler { onTapped: parent.modelData.act() }
                    }
                }
            }
        }
    }

    ExportProgressSheet {
        id: progress
        objectName: "gridExportSheet"
        visible: grid.model ? grid.model.sheetState !== "" : false
        anchors.centerIn: parent
        sheetState: grid.model && grid.model.sheetState !== "" ? grid.model.sheetState : "exporting"
        service: grid.model ? grid.model.service : null
        outputDir: grid.model ? grid.model.sheetOutputDir : ""
        count: grid.model ? grid.model.sheetCount : 0
        onCloseRequested: grid.model.dismissSheet()
    }
}
