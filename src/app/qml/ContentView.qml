import QtQuick
import Vantorel

// The main window's root view: a sidebar column and the page area, which shows the page named
// by appState.currentView. The sidebar and the pages are filled by their own views.
Item {
    id: root
    objectName: "contentView"
    property var pipelineService: null
    property var searchService: null
    property bool searchModelsPrewarmed: false
    // The library page's C++ wiring (LibraryPage): its view model, grid and paging.
    property var library: null
    // The opened clip's pane (ClipPaneModel): a double click on a library card opens it.
    property var clipPane: null
    // The clip chosen on the tree page, by its id's text; empty for none. Choosing it opens the
    // clip's pane.
    property string selectedAsset: ""
    // While set, the processing issues sheet lies over the window; closing it clears the flag.
    property bool showFailuresSheet: false
    // The scanner page's run (ScanController).
    property var scanController: null

    readonly property var pages: ({
        "scanner": scannerPage,
        "descriptions": descriptionsPage,
        "search": searchPage,
        "shared": sharedPage,
        "tree": treePage,
        "settings": settingsPage
    })

    GradientRect {
        anchors.fill: parent
        fill: AppTheme.backdropGradient
    }

    Item {
        id: sidebarSlot
        objectName: "sidebarSlot"
        width: 288
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        SidebarView {
            anchors.fill: parent
            sidebar: root.library ? root.library.sidebar : null
        }
    }

    Loader {
        id: pageSlot
        objectName: "pageSlot"
        anchors.left: sidebarSlot.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        sourceComponent: root.pages[appState.currentView] ?? null
    }

    Connections {
        target: root.library ? root.library.grid : null
        function onClipOpened(clipID) { if (root.clipPane) root.clipPane.open(clipID) }
    }
    Loader {
        objectName: "clipPaneSlot"
        anchors.fill: parent
        z: 5
        active: root.clipPane !== null && root.clipPane.isOpen
        sourceComponent: ClipPaneView { pane: root.clipPane }
    }

    Component {
        id: scannerPage
        Item {
            objectName: "page_scanner"
            ScannerPage {
                anchors.fill: parent
                controller: root.scanController
            }
        }
    }
    Component {
        id: descriptionsPage
        Item {
            objectName: "page_descriptions"
            LibraryPageView {
                anchors.fill: parent
                library: root.library
            }
        }
    }
    Component { id: searchPage; Item { objectName: "page_search" } }
    Component { id: sharedPage; Item { objectName: "page_shared" } }
    Component {
        id: treePage
        Item {
            objectName: "page_tree"
            // A new navigator with each visit: every folder starts closed.
            TreeNavigatorModel {
                id: treeNavigatorModel
                viewModel: root.library ? root.library.viewModel : null
                mainState: appState
                onAssetSelected: (clipID) => {
                    root.selectedAsset = clipID
                    if (root.clipPane) root.clipPane.open(clipID)
                }
            }
            TreeNavigatorView {
                anchors.fill: parent
                navigator: treeNavigatorModel
            }
        }
    }
    Component { id: settingsPage; Item { objectName: "page_settings" } }

    Loader {
        id: failuresSheetSlot
        objectName: "failuresSheetSlot"
        anchors.fill: parent
        z: 900
        active: root.showFailuresSheet
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.45)
                MouseArea { anchors.fill: parent }
            }
            ProcessingFailuresModel {
                id: failures
                mainState: appState
            }
            ProcessingFailuresSheet {
                anchors.centerIn: parent
                width: Math.max(560, Math.min(implicitWidth, parent.width - 80))
                height: Math.max(360, Math.min(implicitHeight, parent.height - 80))
                failures: failures
                focus: true
                onDismissed: root.showFailuresSheet = false
                Component.onCompleted: forceActiveFocus()
            }
        }
    }
}
