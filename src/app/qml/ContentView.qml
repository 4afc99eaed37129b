import QtQuick
import QtQuick.Window
import Vantorel

// The main window's root view: the backdrop, the sidebar column with the saved-chat and
// settings-section columns over it, and the page area (header, proxy access banner, error row
// and the page named by appState.currentView). The window's state is the C++ ContentView, seen
// here as "mainWindow"; without it (views under test) the view shows its pages alone.
Item {
    id: root
    objectName: "contentView"
    property var pipelineService: null
    property var searchService: null
    property bool searchModelsPrewarmed: false
    // The library page's C++ wiring (LibraryPage): its view model, grid and paging.
    property var library: view ? view.library : null
    // The clip detail overlay's host (DetailOverlayHost): a double click on a library card and
    // a choice on the tree page open their clip in it.
    property var detailHost: view ? view.detailHost : null
    // The clip chosen on the tree page, by its id's text; empty for none. Choosing it opens the
    // clip's overlay.
    property string selectedAsset: ""
    // While set, the processing issues sheet lies over the window; closing it clears the flag.
    property bool showFailuresSheet: false
    // The window's state (ContentView).
    property var view: typeof mainWindow !== "undefined" ? mainWindow : null
    // The backdrop's glow and grain; false leaves the plain fill.
    property bool layeredBackdrop: true
    // The drawn title bar's height, as the window measures it.
    property real measuredTitlebarHeight: 0
    readonly property real titlebarHeight: view ? Math.max(0, view.titlebarHeight) : 0

    readonly property var pages: ({
        "scanner": scannerPage,
        "descriptions": descriptionsPage,
        "search": searchPage,
        "shared": sharedPage,
        "tree": treePage,
        "settings": settingsPage
    })

    // Window events reach the window's state as calls; every write they cause is deferred there.
    property bool appeared: false
    onMeasuredTitlebarHeightChanged: if (view) view.updateTitlebarHeight(measuredTitlebarHeight)
    onWidthChanged: if (appeared && view) view.windowResized(height)
    onHeightChanged: if (appeared && view) view.windowResized(height)
    Component.onCompleted: {
        appeared = true
        if (view) {
            view.windowAppeared(height)
            // A view without a measured bar (under test) keeps the window's last height.
            if (measuredTitlebarHeight > 0) view.updateTitlebarHeight(measuredTitlebarHeight)
            view.loadCatalogAtLaunch()
        }
    }
    Connections {
        target: root.Window.window
        ignoreUnknownSignals: true
        function onScreenChanged() { if (root.view) root.view.screenParametersChanged() }
    }
    // A change of the screen's size, place or pixel ratio (a display added, removed or moved).
    readonly property var screenParameters: [Screen.width, Screen.height, Screen.devicePixelRatio,
                                             Screen.virtualX, Screen.virtualY]
    onScreenParametersChanged: if (appeared && view) view.screenParametersChanged()

    MainWindowBackdrop {
        anchors.fill: parent
        layered: root.layeredBackdrop
        frozen: root.view !== null && root.view.isLiveResizing
    }

    Item {
        id: sidebarSlot
        objectName: "sidebarSlot"
        width: 288
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        z: 2

        SidebarView {
            anchors.fill: parent
            sidebar: root.library ? root.library.sidebar : null
        }
        SideColumn {
            objectName: "chatHistorySlot"
            anchors.fill: parent
            shown: root.view !== null && root.view.showHistory
            content: Component {
                ChatHistorySidebar {
                    conversations: root.view ? root.view.historyPageConversations : []
                    currentConversationId: root.view ? root.view.currentConversationId : ""
                    historyPage: root.view ? root.view.historyPage : 0
                    totalPages: root.view ? root.view.historyPageCount : 1
                    onCloseRequested: if (root.view) root.view.closeHistory()
                    onConversationSelected: (id) => { if (root.view) root.view.selectConversation(id) }
                    onDeleteRequested: (id) => { if (root.view) root.view.deleteConversation(id) }
                    onPreviousPage: if (root.view) root.view.previousHistoryPage()
                    onNextPage: if (root.view) root.view.nextHistoryPage()
                }
            }
        }
        SideColumn {
            objectName: "settingsSectionSlot"
            anchors.fill: parent
            shown: appState.currentView === "settings" && appState.showSettingsSectionMenu
            content: Component {
                SettingsSectionMenu {
                    onCloseRequested: {
                        if (root.view) root.view.closeSettingsSectionMenu()
                        else appState.showSettingsSectionMenu = false
                    }
                }
            }
        }
    }

    Item {
        id: pageArea
        objectName: "pageArea"
        anchors.left: sidebarSlot.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        Item {
            id: header
            objectName: "pageHeader"
            width: parent.width
            // The top bar's row: 14 points above and below its 32-point controls.
            height: 14 + 32 + 14
            // Pressing the free part of the header moves the window.
            MouseArea {
                objectName: "windowDragStrip"
                anchors.fill: parent
                onPressed: if (root.Window.window) root.Window.window.startSystemMove()
            }
            TopBar {
                anchors.fill: parent
                view: root.view
                viewModel: root.library ? root.library.viewModel : null
                titlebarHeight: root.titlebarHeight
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 0.5
                color: Qt.rgba(0.3, 0.3, 0.3, 0.5)
                opacity: 0.6
            }
        }

        ProxyAccessBanner {
            id: proxyBanner
            anchors.top: header.bottom
            width: parent.width
            height: implicitHeight
            access: root.view ? root.view.proxyAccess : null
            onGranted: if (root.view) root.view.proxyAccessGranted()
        }

        ErrorRow {
            id: errorRow
            anchors.top: proxyBanner.bottom
            anchors.topMargin: visible ? 12 : 0
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            height: implicitHeight
            message: appState.errorMessage
            onCloseRequested: if (root.view) root.view.clearErrorMessage()
        }

        Loader {
            id: pageSlot
            objectName: "pageSlot"
            readonly property bool isTree: appState.currentView === "tree"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: errorRow.bottom
            anchors.bottom: parent.bottom
            anchors.leftMargin: isTree ? 32 : 0
            anchors.rightMargin: isTree ? 32 : 0
            anchors.topMargin: isTree ? 25 : 0
            anchors.bottomMargin: isTree ? 25 : 0
            sourceComponent: root.pages[appState.currentView] ?? null
        }
    }

    Connections {
        target: root.library ? root.library.grid : null
        function onClipOpened(clipID) { if (root.detailHost) root.detailHost.open(clipID, 0) }
    }
    // The opened clip's overlay, over everything, made anew for each clip and faded in.
    Loader {
        objectName: "detailOverlaySlot"
        anchors.fill: parent
        z: 1000
        active: root.detailHost !== null && root.detailHost.pane !== null
        sourceComponent: VideoPreviewView {
            pane: root.detailHost.pane
            Connections {
                target: root.detailHost ? root.detailHost.pane : null
                function onShareToCollectionRequested() {
                    if (root.view) root.view.openShareSheet([root.detailHost.pane.clipId])
                }
            }
            opacity: 0
            NumberAnimation on opacity { from: 0; to: 1; duration: 200 }
        }
    }

    Component {
        id: scannerPage
        Item {
            objectName: "page_scanner"
            ScannerPageView {
                anchors.fill: parent
                view: root.view
            }
        }
    }
    Component {
        id: descriptionsPage
        Item {
            objectName: "page_descriptions"
            // With the window's library state, its own library page; the views under test
            // without one (or with a stand-in window) show the bare page.
            Loader {
                anchors.fill: parent
                sourceComponent: root.view && root.view.libraryState ? windowLibraryPage : bareLibraryPage
            }
            Component {
                id: windowLibraryPage
                LibraryPage {
                    view: root.view
                    onFailuresRequested: root.showFailuresSheet = true
                }
            }
            Component {
                id: bareLibraryPage
                LibraryPageView { library: root.library }
            }
        }
    }
    Component {
        id: searchPage
        DirectorPage {
            objectName: "page_search"
            model: root.view ? root.view.directorPage : null
            director: root.view ? root.view.director : null
            engine: root.view ? root.view.directorEngine : null
            hasPrewarmedSearchModels: root.view ? root.view.hasPrewarmedSearchModels : false
            Connections {
                target: root.view ? root.view.directorPage : null
                // The clip is looked up again by its id: one gone opens the overlay's missing state.
                function onVideoTapped(clipId, seconds) { if (root.detailHost) root.detailHost.open(clipId, seconds) }
            }
        }
    }
    Component {
        id: sharedPage
        Item {
            id: sharedPageItem
            objectName: "page_shared"
            // A new page state with each visit, released when the page goes.
            property var pageState: null
            Component.onCompleted: pageState = root.view ? root.view.openSharedPage() : null
            Component.onDestruction: if (root.view) root.view.closeSharedPage(pageState)
            SharedWithMeView {
                anchors.fill: parent
                page: sharedPageItem.pageState
            }
        }
    }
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
                    if (root.detailHost) root.detailHost.open(clipID, 0)
                }
            }
            TreeNavigatorView {
                anchors.fill: parent
                navigator: treeNavigatorModel
            }
        }
    }
    Component {
        id: settingsPage
        Item {
            objectName: "page_settings"
            SettingsView {
                anchors.fill: parent
                model: root.view ? root.view.settings : null
            }
        }
    }

    // The share sheet of the window's share payload (a folder from the sidebar, clips from the
    // detail overlay), over the window until it closes.
    Loader {
        id: shareSheetSlot
        objectName: "shareSheetSlot"
        anchors.fill: parent
        z: 1100
        active: root.view !== null && root.view.shareSheet !== null
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.45)
                MouseArea { anchors.fill: parent }
            }
            ShareToCollectionSheet {
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 80)
                height: Math.min(implicitHeight, parent.height - 80)
                sheet: root.view ? root.view.shareSheet : null
            }
            Connections {
                target: root.view ? root.view.shareSheet : null
                function onDismissRequested() { root.view.dismissShareSheet() }
            }
        }
    }

    // What the desktop would not take (a file no application opens, a folder nothing shows), over
    // every sheet and overlay, until closed.
    Rectangle {
        objectName: "handOffNotice"
        z: 2000
        visible: DesktopHandOff.message !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(handOffRow.implicitWidth + 28, parent.width - 48)
        height: handOffRow.implicitHeight + 20
        radius: 10
        color: Qt.rgba(0.12, 0.11, 0.1, 0.97)
        border.width: 1
        border.color: Qt.rgba(AppTheme.amber.r, AppTheme.amber.g, AppTheme.amber.b, 0.5)
        Row {
            id: handOffRow
            anchors.centerIn: parent
            spacing: 10
            SymbolText { symbol: "exclamationmark.triangle.fill"; size: 13; color: AppTheme.amber; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "handOffNoticeText"
                width: Math.min(implicitWidth, root.width - 120)
                text: DesktopHandOff.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppTheme.textPrimary
                font.pixelSize: 13
                anchors.verticalCenter: parent.verticalCenter
            }
            SymbolText {
                objectName: "handOffNoticeClose"
                symbol: "xmark"
                size: 11
                color: AppTheme.textSecondary
                anchors.verticalCenter: parent.verticalCenter
                MouseArea { anchors.fill: parent; anchors.margins: -6; onClicked: DesktopHandOff.dismiss() }
            }
        }
    }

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
