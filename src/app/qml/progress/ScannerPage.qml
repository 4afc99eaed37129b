import QtQuick
import Vantorel

// The scanner page: the folder card while nothing runs, the theatre from the moment a run
// exists until it has ended. Both are built from the scan controller and the app state.
Item {
    id: root
    objectName: "scannerPage"
    property var controller: null

    readonly property bool running: !!controller && controller.showsRun

    // Browsing opens Qt Quick's folder dialog, unless the controller was given a chooser.
    FolderDialogChooser { id: folderDialog }
    function offerChooser() {
        if (controller && !controller.chooser) controller.chooser = folderDialog
    }
    onControllerChanged: offerChooser()
    Component.onCompleted: offerChooser()

    Loader {
        objectName: "cardSlot"
        active: !root.running
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 720)
        sourceComponent: FolderSelectorCard {
            selectedFolder: root.controller ? root.controller.selectedFolder : ""
            outcomeMessage: root.controller ? root.controller.outcomeMessage : ""
            outcomeIsFailure: root.controller ? root.controller.outcomeIsFailure : false
            onBrowse: if (root.controller) root.controller.browse()
            onStartScan: if (root.controller) root.controller.startAnalysis()
        }
    }

    Loader {
        objectName: "runSlot"
        active: root.running
        anchors.fill: parent
        sourceComponent: ScanningView {
            progress: root.controller.progressPercent
            videosFound: root.controller.videosFound
            analyzed: root.controller.analyzed
            currentFile: root.controller.currentFile
            stageLabel: appState.stageLabel
            processingStage: appState.processingStage
            thumbnails: root.controller.thumbnails
            isPaused: root.controller.isPaused
            pauseToggle: function () { root.controller.togglePause() }
            cancel: function () { root.controller.cancelProcessing() }
            controlsEnabled: root.controller.controlsEnabled
            processingStartedAt: root.controller.processingStartedAt ?? new Date(NaN)
            runCompleted: root.controller.runCompleted
        }
    }
}
