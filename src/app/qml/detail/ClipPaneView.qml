import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The pane of one opened clip over the whole window: the clip's first preview as its poster, the
// scene breakdown under it and the compact scene list beside it, the export bar while scenes are
// selected, and the export's progress sheet and overwrite question. `pane` is the C++
// ClipPaneModel, which holds all the state; the cards only report clicks to it.
Item {
    id: root
    objectName: "clipPane"
    property var pane: null
    readonly property bool hasScenes: pane ? pane.segments.length > 0 : false

    FolderDialogChooser { id: folderChooser }
    Component.onCompleted: if (pane && !pane.chooser) pane.chooser = folderChooser

    // The backdrop: a tap outside the sheet closes the pane.
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.45)
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: if (root.pane) root.pane.close() }
    }
    // In place of the blurring material behind the dim: the page below stays only a hint.
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0.05, 0.05, 0.05, 0.93)
        enabled: false
    }

    Flickable {
        id: scroller
        objectName: "clipPaneScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: sheet.implicitHeight + 64
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Row {
            id: sheet
            x: 32
            y: 32
            width: scroller.width - 64
            spacing: 32

            // Taps on the sheet never reach the backdrop.
            TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds }

            Column {
                id: mainColumn
                width: sheet.width - sideColumn.width - sheet.spacing
                spacing: 24

                Column {
                    width: parent.width
                    spacing: 8
                    Text {
                        objectName: "clipPaneName"
                        width: parent.width
                        text: root.pane ? root.pane.name : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: AppTheme.textPrimary
                        font.pixelSize: 20
                        font.weight: Font.DemiBold
                    }
                    Rectangle {
                        objectName: "clipPaneNotice"
                        visible: root.pane ? root.pane.notice !== "" : false
                        width: parent.width
                        height: visible ? noticeText.implicitHeight + 16 : 0
                        radius: 8
                        color: AppTheme.red15
                        border.color: AppTheme.red30
                        Text {
                            id: noticeText
                            objectName: "clipPaneNoticeText"
                            anchors.fill: parent
                            anchors.margins: 8
                            wrapMode: Text.Wrap
                            text: root.pane ? root.pane.notice : ""
                            color: AppTheme.textPrimary
                            font.pixelSize: 13
                            textFormat: Text.PlainText
                        }
                    }
                }

                Rectangle {
                    id: posterFrame
                    objectName: "clipPanePoster"
                    width: parent.width
                    height: width * 9 / 16
                    radius: 12
                    color: "black"
                    clip: true
                    FilmImage {
                        anchors.fill: parent
                        image: root.pane ? root.pane.poster : undefined
                    }
                    Rectangle {
                        anchors.left: parent.left
                        anchors.bottom: parent.bottom
                        anchors.margins: 12
                        width: timeLabel.implicitWidth + 16
                        height: 24
                        radius: 6
                        color: Qt.rgba(0, 0, 0, 0.55)
                        Text {
                            id: timeLabel
                            objectName: "clipPaneTime"
                            anchors.centerIn: parent
                            text: root.pane ? SceneViews.rowTime(root.pane.currentTime, root.pane.totalDuration >= 3600)
                                              + " / " + root.pane.durationText : ""
                            color: "white"
                            font.pixelSize: 12
                            textFormat: Text.PlainText
                        }
                    }
                }

                SceneBreakdownCard {
                    width: parent.width
                    summary: root.pane ? root.pane.summary : ""
                    segments: root.pane ? root.pane.segments : []
                    showDescriptions: true
                    activeIndex: root.pane ? root.pane.activeIndex : -1
                    totalDuration: root.pane ? root.pane.totalDuration : 0
                    segmentImages: root.pane ? root.pane.segmentImages : []
                    isExpanded: root.pane ? root.pane.isExpanded : false
                    selectedIDs: root.pane ? root.pane.selectedIDs : []
                    selectable: true
                    onJump: seconds => root.pane.jumpTo(seconds)
                    onToggle: index => root.pane.toggleSceneSelection(index)
                    onSelectAll: root.pane.selectAllScenes()
                    onDeselectAll: root.pane.clearSceneSelection()
                    onToggleExpanded: root.pane.toggleSceneList()
                    Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                }
            }

            Column {
                id: sideColumn
                width: 340
                spacing: 24
                SceneSidebarCard {
                    width: parent.width
                    visible: root.hasScenes
                    segments: root.pane ? root.pane.segments : []
                    onJump: seconds => root.pane.jumpTo(seconds)
                }
            }
        }
    }

    SceneExportBar {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        visible: root.pane ? root.pane.selectedCount > 0 : false
        count: root.pane ? root.pane.selectedCount : 0
        isExporting: root.pane && root.pane.service ? root.pane.service.isExporting : false
        onExportRequested: root.pane.exportSelectedScenes()
        onClearRequested: root.pane.clearSceneSelection()
    }

    // The close control in the top right corner.
    Rectangle {
        objectName: "clipPaneClose"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        width: 48
        height: 48
        radius: 24
        color: Qt.rgba(0.15, 0.15, 0.15, 0.8)
        SymbolText {
            anchors.centerIn: parent
            symbol: "xmark"
            size: 20
            color: "white"
        }
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: if (root.pane) root.pane.close() }
    }

    // The export sheet and the overwrite question, over a dim that takes every click.
    Rectangle {
        anchors.fill: parent
        visible: root.pane ? (root.pane.sheetState !== "" || root.pane.overwriteCount > 0) : false
        color: Qt.rgba(0, 0, 0, 0.4)
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds }
        ExportProgressSheet {
            anchors.centerIn: parent
            visible: root.pane ? root.pane.sheetState !== "" : false
            sheetState: root.pane && root.pane.sheetState !== "" ? root.pane.sheetState : "exporting"
            service: root.pane ? root.pane.service : null
            outputDir: root.pane ? root.pane.sheetOutputDir : ""
            count: root.pane ? root.pane.sheetCount : 0
            onCloseRequested: root.pane.dismissSheet()
        }
        OverwritePrompt {
            anchors.centerIn: parent
            visible: root.pane ? root.pane.overwriteCount > 0 : false
            count: root.pane ? root.pane.overwriteCount : 0
            onReplace: root.pane.replaceExisting()
            onSkip: root.pane.skipExisting()
            onCancel: root.pane.cancelOverwrite()
        }
    }
}
