import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Vantorel

// The pane of one opened clip over the whole window: over a dimmed backdrop (a tap on it
// closes), a scrolling sheet with the player, the scene breakdown and the information cards on
// the left and the quick actions, map, related clips and scene list in a 340-point column on the
// right; the close control in the top-right corner; the export bar while scenes are selected;
// and the full-screen player layer. `pane` is the C++ VideoPreviewModel.
Item {
    id: root
    objectName: "videoPreviewView"
    property var pane: null
    readonly property bool hasScenes: pane ? pane.sceneCount > 0 : false

    FolderDialogChooser { id: folderChooser; kind: "export" }
    // The window whose full screen follows the layer; the view may be put in it after it is made.
    readonly property var hostWindow: Window.window
    onHostWindowChanged: if (pane) pane.window = hostWindow
    Component.onCompleted: {
        if (pane && !pane.chooser) pane.chooser = folderChooser
        if (pane) pane.window = hostWindow
        forceActiveFocus()
    }
    // Escape leaves the full-screen layer first, then closes the pane.
    focus: true
    Keys.onEscapePressed: {
        if (!pane) return
        if (pane.isFullscreen) pane.setFullscreen(false, false)
        else pane.close()
    }
    Connections {
        target: root.Window.window
        ignoreUnknownSignals: true
        // Leaving full screen by the window's own means closes the layer.
        function onVisibilityChanged(visibility) {
            if (root.pane && visibility !== Window.FullScreen) root.pane.handleWindowDidExitFullScreen()
        }
        // Escape stays the pane's: when a folder dialog or the export sheet that had the focus has
        // gone, the focus falls back to the window (or a scope around the pane), and the pane
        // takes it again.
        function onActiveFocusItemChanged() { root.reclaimFocus() }
    }
    function reclaimFocus() {
        const w = root.Window.window
        if (!root.pane || !root.visible || !w) return
        const focused = w.activeFocusItem
        let aboveThePane = focused === null
        for (let item = root.parent; !aboveThePane && item !== null; item = item.parent) {
            if (item === focused) aboveThePane = true
        }
        if (aboveThePane) root.forceActiveFocus()
    }

    // 1. The backdrop.
    Rectangle {
        objectName: "previewBackdrop"
        anchors.fill: parent
        // In place of the blurring material under the dim: the window below stays only a hint.
        color: Qt.rgba(0.05, 0.05, 0.05, 0.96)
        Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 0.45) }
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: if (root.pane) root.pane.close() }
    }

    // 2. The sheet.
    Flickable {
        id: scroller
        objectName: "previewScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: sheet.implicitHeight + 64
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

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

                Rectangle {
                    objectName: "previewNotice"
                    visible: root.pane ? root.pane.notice !== "" : false
                    width: parent.width
                    height: noticeText.implicitHeight + 16
                    radius: 8
                    color: AppTheme.red15
                    border.color: AppTheme.red30
                    Text {
                        id: noticeText
                        objectName: "previewNoticeText"
                        anchors.fill: parent
                        anchors.margins: 8
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: root.pane ? root.pane.notice : ""
                        color: AppTheme.textPrimary
                        font.pixelSize: 13
                    }
                }

                VideoPlayerView {
                    id: inlinePlayer
                    objectName: "inlinePlayer"
                    width: parent.width
                    height: Math.min(740, width * 9 / 16)
                    pane: root.pane ? root.pane.playback : null
                    model: root.pane ? root.pane.inlinePlayer : null
                    chain: root.pane ? root.pane.inlineChain : null
                    controls: root.pane ? root.pane.inlineControls : null
                    duration: root.pane ? root.pane.durationText : ""
                    progress: root.pane ? root.pane.progress : 0
                    onToggleFullscreen: root.pane.setFullscreen(true, false)
                }

                SceneBreakdownCard {
                    objectName: "previewSceneBreakdown"
                    width: parent.width
                    summary: root.pane ? root.pane.description : ""
                    segments: root.pane ? root.pane.segments : []
                    showDescriptions: true
                    activeIndex: root.pane ? root.pane.activeSceneIndex : -1
                    totalDuration: root.pane ? root.pane.clipLength : 0
                    segmentImages: root.pane ? root.pane.segmentImages : []
                    isExpanded: root.pane ? root.pane.sceneListExpanded : false
                    selectedIDs: root.pane ? root.pane.selectedIDs : []
                    selectable: true
                    onJump: seconds => root.pane.jumpTo(seconds)
                    onToggle: index => root.pane.toggleSceneSelection(index)
                    onSelectAll: root.pane.selectAllScenes()
                    onDeselectAll: root.pane.clearSceneSelection()
                    onToggleExpanded: root.pane.toggleSceneList()
                    Behavior on height { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                }

                VideoInformationCard {
                    width: parent.width
                    name: root.pane ? root.pane.name : ""
                    date: root.pane ? root.pane.dateText : ""
                    duration: root.pane ? root.pane.durationText : ""
                    size: root.pane ? root.pane.sizeText : ""
                    category: root.pane ? root.pane.category : ""
                    tags: root.pane ? root.pane.tags : []
                    url: root.pane ? root.pane.url : ""
                }

                TechnicalDetailsCard {
                    width: parent.width
                    details: root.pane ? root.pane.technicalDetails : ({})
                }
            }

            Column {
                id: sideColumn
                width: 340
                spacing: 24
                QuickActionsCard {
                    width: parent.width
                    url: root.pane ? root.pane.url : ""
                    canShareToCollection: root.pane ? root.pane.canShareToCollection : false
                    onShareToCollection: if (root.pane) root.pane.requestShareToCollection()
                }
                LocationMapCard {
                    width: parent.width
                    visible: root.pane ? root.pane.hasLocation : false
                    latitude: root.pane ? root.pane.latitude : 0
                    longitude: root.pane ? root.pane.longitude : 0
                }
                RelatedVideosCard {
                    width: parent.width
                    visible: root.pane ? root.pane.relatedVideos.length > 0 : false
                    videos: root.pane ? root.pane.relatedVideos : []
                    images: root.pane ? root.pane.relatedImages : []
                    onSelect: clipId => root.pane.selectRelated(clipId)
                }
                SceneSidebarCard {
                    objectName: "previewSceneSidebar"
                    width: parent.width
                    visible: root.hasScenes
                    segments: root.pane ? root.pane.segments : []
                    onJump: seconds => root.pane.jumpTo(seconds)
                }
            }
        }
    }

    SceneExportBar {
        id: exportBar
        readonly property bool shown: root.pane ? root.pane.selectedCount > 0 : false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: shown ? 24 : -height
        width: Math.min(parent.width - 64, Math.max(implicitWidth, 520))
        visible: opacity > 0
        opacity: shown ? 1 : 0
        Behavior on opacity { SpringAnimation { spring: 4; damping: 0.8 } }
        Behavior on anchors.bottomMargin { SpringAnimation { spring: 4; damping: 0.8 } }
        count: root.pane ? root.pane.selectedCount : 0
        isExporting: root.pane ? root.pane.isExporting : false
        onExportRequested: root.pane.exportSelectedScenes()
        onClearRequested: root.pane.clearSceneSelection()
    }

    // 3. The close control.
    Rectangle {
        objectName: "previewClose"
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
            size: 18
            font.weight: Font.DemiBold
            color: "white"
        }
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: if (root.pane) root.pane.close() }
    }

    // The export sheet, over a dim that takes every click.
    Rectangle {
        objectName: "previewExportSheet"
        anchors.fill: parent
        z: 5
        visible: root.pane ? root.pane.sheetState !== "" : false
        color: Qt.rgba(0, 0, 0, 0.4)
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds }
        ExportProgressSheet {
            anchors.centerIn: parent
            sheetState: root.pane && root.pane.sheetState !== "" ? root.pane.sheetState : "exporting"
            service: root.pane ? root.pane.exportService : null
            outputDir: root.pane ? root.pane.sheetOutputDir : ""
            count: root.pane ? root.pane.sheetCount : 0
            onCloseRequested: root.pane.dismissSheet()
        }
    }

    // 4. The full-screen layer.
    Item {
        objectName: "fullscreenLayer"
        anchors.fill: parent
        z: 10
        visible: opacity > 0
        opacity: root.pane && root.pane.isFullscreen ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Rectangle { anchors.fill: parent; color: "black" }
        Loader {
            anchors.fill: parent
            active: root.pane ? root.pane.isFullscreen : false
            sourceComponent: VideoPlayerView {
                objectName: "fullscreenPlayer"
                pane: root.pane.playback
                model: root.pane.fullscreenPlayer
                chain: root.pane.fullscreenChain
                controls: root.pane.fullscreenControls
                duration: root.pane.durationText
                progress: root.pane.progress
                onToggleFullscreen: root.pane.setFullscreen(false, true)
            }
        }
        Rectangle {
            objectName: "fullscreenExit"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 12
            anchors.rightMargin: 12
            width: 32
            height: 32
            radius: 16
            color: Qt.rgba(0, 0, 0, 0.35)
            SymbolText {
                anchors.centerIn: parent
                symbol: "xmark"
                size: 18
                font.weight: Font.DemiBold
                color: "white"
            }
            TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: root.pane.setFullscreen(false, true) }
        }
    }
}
