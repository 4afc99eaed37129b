import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The main window's left column: header, the page entries with the library's folders under
// Library while the Library page shows, the statistics cards, and Settings at the bottom.
// `sidebar` is the C++ SidebarModel; the page is appState.currentView.
Item {
    id: bar
    objectName: "sidebarView"
    property var sidebar: null
    property bool readyPulse: false
    readonly property string currentView: appState.currentView
    // The active page entry, under the one highlight that slides between entries.
    property Item activeEntry: null
    width: 288

    function noteEntry(entry) {
        if (entry.isActive) activeEntry = entry
        else if (activeEntry === entry) activeEntry = null
    }

    Rectangle { anchors.fill: parent; color: Qt.alpha(AppTheme.gray08, 0.85) }
    Rectangle { anchors.fill: parent; color: Qt.rgba(1, 1, 1, 0.15 * 0.1) }
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: AppTheme.cardBorder
        opacity: 0.6
    }

    GradientRect {
        id: highlight
        objectName: "activeTabHighlight"
        readonly property point at: {
            // Re-read when the list scrolls or its layout moves the entry.
            pages.contentY; entries.implicitHeight; bar.height
            return bar.activeEntry ? bar.activeEntry.mapToItem(bar, 0, 0) : Qt.point(20, 0)
        }
        x: at.x
        y: at.y
        width: bar.activeEntry ? bar.activeEntry.width : 0
        height: bar.activeEntry ? bar.activeEntry.rowHeight : 46
        radius: 10
        fill: AppTheme.selectionGradient
        opacity: bar.activeEntry ? 1 : 0
        Behavior on y { SpringAnimation { spring: 3.5; damping: 0.5 } }
        Behavior on opacity { NumberAnimation { duration: 150 } }
        GradientRect {
            anchors.fill: parent
            anchors.margins: 0.5
            radius: 9.5
            stroke: AppTheme.selectionBorder
            strokeWidth: 1
        }
    }

    Column {
        anchors.fill: parent

        // Header.
        Item {
            width: parent.width
            height: 40 + 72
            Row {
                x: 24
                y: 36
                spacing: 12
                Rectangle {
                    objectName: "sidebarLogo"
                    width: 40
                    height: 40
                    radius: 10
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: AppTheme.coral }
                        GradientStop { position: 1; color: AppTheme.red }
                    }
                    SymbolText { anchors.centerIn: parent; symbol: "film.fill"; size: 22; color: "white" }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text { text: "Vantorel"; font.pixelSize: 16; font.weight: Font.DemiBold; color: AppTheme.textPrimary }
                    Text { text: "beta"; font.pixelSize: 11; font.italic: true; color: AppTheme.textTertiary }
                }
            }
        }

        // Page entries.
        Flickable {
            id: pages
            width: parent.width
            height: parent.height - 112 - stats.height - settingsEntry.height - 24
            contentHeight: entries.implicitHeight + 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: entries
                x: 20
                y: 4
                width: pages.width - 40
                spacing: 4
                Repeater {
                    model: ["scanner", "descriptions", "search", "shared", "tree"]
                    Column {
                        id: slot
                        required property string modelData
                        width: entries.width
                        spacing: 0
                        SidebarMenuItem {
                            viewType: slot.modelData
                            isActive: bar.currentView === slot.modelData
                            isDisabled: bar.sidebar ? (bar.sidebar.isScanned, bar.sidebar.isPageDisabled(slot.modelData)) : (slot.modelData === "descriptions" || slot.modelData === "search")
                            onTapped: if (bar.sidebar) bar.sidebar.selectPage(slot.modelData)
                            onIsActiveChanged: bar.noteEntry(this)
                            Component.onCompleted: bar.noteEntry(this)
                        }
                        // The folder section, under Library only.
                        Column {
                            objectName: "folderSection"
                            visible: slot.modelData === "descriptions" && bar.sidebar !== null && bar.sidebar.showFolders
                            width: parent.width
                            leftPadding: 8
                            topPadding: visible ? 2 : 0
                            bottomPadding: visible ? 4 : 0
                            spacing: 1
                            Repeater {
                                model: slot.modelData === "descriptions" && bar.sidebar ? bar.sidebar : null
                                SidebarFolderItem {
                                    required folderId
                                    required title
                                    required depth
                                    required hasChildren
                                    required isExpanded
                                    required isSelected
                                    required isShared
                                    required assetCount
                                    width: entries.width - 8
                                    canShare: bar.sidebar.canShare
                                    onTapped: bar.sidebar.toggleFolderSelection(folderId)
                                    onToggleExpand: bar.sidebar.toggleFolderExpansion(folderId)
                                    onShare: bar.sidebar.shareFolder(folderId)
                                }
                            }
                        }
                    }
                }
            }
        }

        // Statistics.
        Column {
            id: stats
            x: 24
            width: parent.width - 48
            spacing: 12
            bottomPadding: 16
            AnalysisStatsCard {
                visible: bar.sidebar !== null && bar.sidebar.descriptions >= 1
                videos: bar.sidebar ? bar.sidebar.videos : 0
                descriptions: bar.sidebar ? bar.sidebar.descriptions : 0
                categories: bar.sidebar ? bar.sidebar.categories : 0
            }
            Loader {
                width: parent.width
                active: bar.sidebar !== null && bar.sidebar.descriptions >= 1 && bar.sidebar.isScanned
                visible: active
                sourceComponent: ReadyToSearchCard {
                    readyPulse: bar.readyPulse
                    onPulseStarted: bar.readyPulse = true
                }
            }
        }

        Item {
            id: settingsEntry
            width: parent.width
            height: 46 + 24
            SidebarMenuItem {
                x: 20
                width: parent.width - 40
                viewType: "settings"
                isActive: bar.currentView === "settings"
                onTapped: if (bar.sidebar) bar.sidebar.openSettings()
                onIsActiveChanged: bar.noteEntry(this)
                Component.onCompleted: bar.noteEntry(this)
            }
        }
    }
}
