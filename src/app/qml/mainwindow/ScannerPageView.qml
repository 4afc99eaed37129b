import QtQuick
import QtQuick.Layouts
import Vantorel

// The scanner page: the set-up column while nothing runs, the progress view from the moment a
// task exists or a scan is marked running. Everything comes from the window's state.
Item {
    id: page
    objectName: "scannerPageView"
    // The window's state (ContentView).
    property var view: null

    readonly property bool running: !!view && view.showsScanningView

    Loader {
        objectName: "idleSlot"
        active: !page.running && !!page.view
        anchors.fill: parent
        sourceComponent: Item {
            objectName: "scannerIdleContent"
            // Every showing of the column runs the one-time tier migration.
            Component.onCompleted: page.view.migrateModelTiers()

            ColumnLayout {
                id: column
                anchors.centerIn: parent
                width: Math.min(1143, parent.width - 48)
                spacing: 24

                ModelPickerRow {
                    Layout.fillWidth: true
                    title: "Processing model"
                    subtitle: "Used for this scan — description, folders & embeddings"
                    selection: page.view.currentModelChoice
                    recommended: "medium"
                    onSelect: (choice) => page.view.applyModelChoiceText(choice)
                }

                RowLayout {
                    objectName: "cloudModeNote"
                    visible: page.view.showsCloudNote
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    spacing: 6
                    SymbolText {
                        symbol: "arrow.up"
                        size: 11
                        color: Qt.rgba(0.6, 0.6, 0.6, 1)
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "Cloud mode sends a few preview frames per scene to a hosted vision model. Master files never leave your drive."
                        font.pixelSize: 11
                        color: Qt.rgba(0.6, 0.6, 0.6, 1)
                    }
                }

                FolderSelectorCard {
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    selectedFolder: page.view.selectedFolderPath
                    // What the last run told the user ("Cancelled", "All 12 clips already processed").
                    outcomeMessage: page.view.idleStatus
                    onBrowse: page.view.chooseSourceFolder()
                    onStartScan: page.view.startScanFromCard()
                }

                IncompleteProcessingBanner {
                    visible: page.view.showsIncompleteBanner
                    Layout.fillWidth: true
                    Layout.preferredHeight: visible ? implicitHeight : 0
                    text: page.view.incompleteBannerText
                    onResumeRequested: page.view.resumeIncompleteProcessing()
                    onDismissRequested: page.view.dismissIncompleteProcessing()
                }
            }
        }
    }

    Loader {
        objectName: "runSlot"
        active: page.running
        anchors.fill: parent
        sourceComponent: ScanningView {
            currentPhase: page.view.scanPhase
            progress: page.view.scanProgressPercent
            videosFound: page.view.videosFound
            analyzed: page.view.analyzedCount
            categories: page.view.categoryCount
            currentFile: page.view.scanningFile
            stageLabel: appState.stageLabel
            processingStage: appState.processingStage
            thumbnails: page.view.scanThumbnails
            isPaused: page.view.paused
            pauseToggle: function () { page.view.togglePause() }
            cancel: function () { page.view.cancelProcessing() }
            controlsEnabled: page.view.controlsEnabled
            processingStartedAt: appState.processingStartedAt ?? new Date(NaN)
            runCompleted: page.view.scanPhase === "complete"
        }
    }
}
