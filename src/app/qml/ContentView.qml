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

    Component { id: scannerPage; Item { objectName: "page_scanner" } }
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
    Component { id: treePage; Item { objectName: "page_tree" } }
    Component { id: settingsPage; Item { objectName: "page_settings" } }
}
