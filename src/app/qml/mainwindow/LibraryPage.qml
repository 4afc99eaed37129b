import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The main window's library page: the warning row, the title with the listed count and the
// selection toolbar above a grid of the current page's cards (or the empty state), with the
// pagination bar over the grid's lower edge. `view` is the window's state (ContentView); the
// page keeps no state of its own.
Item {
    id: page
    objectName: "mainLibraryPage"
    property var view: null
    readonly property var library: view ? view.library : null
    readonly property var pageState: view ? view.libraryState : null
    readonly property var viewModel: library ? library.viewModel : null
    readonly property var grid: library ? library.grid : null
    readonly property color amber: Qt.rgba(0.98, 0.77, 0.31, 1)
    readonly property color warmRed: Qt.rgba(0.98, 0.26, 0.27, 1)
    readonly property color accent: Qt.rgba(0.91, 0.43, 0.31, 1)
    // Asks the window to show the processing failures sheet.
    signal failuresRequested()

    Connections {
        target: page.pageState
        function onFailuresRequested() { page.failuresRequested() }
    }

    component ToolbarChip: Rectangle {
        id: chip
        property string symbol
        property string text
        implicitWidth: chipRow.implicitWidth + 16
        implicitHeight: chipRow.implicitHeight + 8
        radius: 6
        color: Qt.rgba(page.warmRed.r, page.warmRed.g, page.warmRed.b, 0.15)
        border.color: Qt.rgba(page.warmRed.r, page.warmRed.g, page.warmRed.b, 0.3)
        border.width: 1
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 5
            SymbolText { symbol: chip.symbol; size: 11; color: page.warmRed; anchors.verticalCenter: parent.verticalCenter }
            Text { text: chip.text; font.pixelSize: 11; color: page.warmRed; anchors.verticalCenter: parent.verticalCenter; textFormat: Text.PlainText }
        }
    }

    component PlainTextButton: Text {
        id: plain
        signal clicked()
        property bool active: true
        leftPadding: 8; rightPadding: 8; topPadding: 6; bottomPadding: 6
        font.pixelSize: 13
        color: Qt.rgba(0.6, 0.6, 0.6, 1)
        opacity: active ? 1 : 0.38
        MouseArea {
            anchors.fill: parent
            enabled: plain.active
            cursorShape: Qt.PointingHandCursor
            onClicked: plain.clicked()
        }
        textFormat: Text.PlainText
    }

    Column {
        id: header
        objectName: "libraryHeader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 25
        spacing: 10
        z: 3

        Rectangle {
            id: warningRow
            objectName: "libraryWarningRow"
            visible: appState.warningMessage !== undefined && appState.warningMessage !== null
            width: parent.width
            height: visible ? warningContent.implicitHeight + 24 : 0
            radius: 8
            color: Qt.rgba(page.amber.r, page.amber.g, page.amber.b, 0.12)
            border.color: Qt.rgba(page.amber.r, page.amber.g, page.amber.b, 0.3)
            border.width: 1
            Row {
                id: warningContent
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10
                SymbolText { symbol: "exclamationmark.triangle.fill"; size: 13; color: "yellow" }
                Text {
                    objectName: "libraryWarningText"
                    width: parent.width - 23 - (detailsButton.visible ? detailsButton.width + 10 : 0) - 30
                    text: warningRow.visible ? String(appState.warningMessage) : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: AppTheme.textPrimary
                }
                Text {
                    id: detailsButton
                    objectName: "libraryWarningDetails"
                    visible: page.pageState !== null && page.pageState.showWarningDetails
                    text: "Details"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: "yellow"
                    MouseArea { anchors.fill: parent; onClicked: page.pageState.showFailures() }
                }
                SymbolText {
                    objectName: "libraryWarningClose"
                    symbol: "xmark"
                    size: 11
                    color: AppTheme.textSecondary
                    MouseArea { anchors.fill: parent; anchors.margins: -4; onClicked: page.pageState.dismissWarning() }
                }
            }
        }

        Item {
            width: parent.width
            height: Math.max(titleColumn.implicitHeight, toolbar.implicitHeight)
            Column {
                id: titleColumn
                spacing: 4
                Text {
                    text: "Library"
                    font.pixelSize: 32
                    font.weight: Font.DemiBold
                    color: "white"
                }
                Text {
                    objectName: "librarySubtitle"
                    text: page.pageState ? page.pageState.subtitle : ""
                    font.pixelSize: 13
                    color: Qt.rgba(0.5, 0.5, 0.5, 1)
                    textFormat: Text.PlainText
                }
            }
            Row {
                id: toolbar
                objectName: "selectionToolbar"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                MultiFileDragItem {
                    objectName: "toolbarDrag"
                    visible: page.pageState !== null && page.pageState.showDrag
                    width: visible ? dragChip.implicitWidth : 0
                    height: dragChip.implicitHeight
                    anchors.verticalCenter: parent.verticalCenter
                    mode: MultiFileDragItem.Host
                    fileUrls: visible ? page.pageState.selectedURLs : []
                    ToolbarChip {
                        id: dragChip
                        symbol: "arrow.up.doc.on.clipboard"
                        text: page.pageState ? page.pageState.dragLabel : ""
                    }
                }
                ToolbarChip {
                    objectName: "toolbarShare"
                    visible: page.pageState !== null && page.pageState.showShare
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "person.2.badge.plus"
                    text: page.pageState ? page.pageState.shareLabel : ""
                    MouseArea { anchors.fill: parent; onClicked: page.pageState.shareSelection() }
                }
                PlainTextButton {
                    objectName: "toolbarSelectAll"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Select all"
                    active: page.pageState !== null && page.pageState.selectAllEnabled
                    onClicked: page.pageState.selectAllListed()
                }
                PlainTextButton {
                    objectName: "toolbarUncheckAll"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Uncheck all"
                    active: page.pageState !== null && page.pageState.uncheckAllEnabled
                    onClicked: page.pageState.uncheckAll()
                }
                Rectangle {
                    objectName: "toolbarFolderChip"
                    visible: page.pageState !== null && page.pageState.hasFolderFilter
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: folderRow.implicitWidth + 16
                    implicitHeight: folderRow.implicitHeight + 10
                    width: visible ? implicitWidth : 0
                    height: implicitHeight
                    radius: 7
                    color: Qt.rgba(page.warmRed.r, page.warmRed.g, page.warmRed.b, 0.15)
                    border.color: Qt.rgba(page.warmRed.r, page.warmRed.g, page.warmRed.b, 0.35)
                    border.width: 1
                    Row {
                        id: folderRow
                        anchors.centerIn: parent
                        spacing: 4
                        SymbolText { symbol: "folder.fill"; size: 11; color: page.warmRed; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: page.pageState ? page.pageState.folderTitle : ""
                            font.pixelSize: 12; font.weight: Font.Medium; color: page.warmRed
                            maximumLineCount: 1; elide: Text.ElideRight
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                        }
                        Row {
                            objectName: "folderShareBadge"
                            visible: page.pageState !== null && page.pageState.folderSharedCount > 0
                            spacing: 2
                            anchors.verticalCenter: parent.verticalCenter
                            SymbolText { symbol: "person.2.fill"; size: 9; color: page.amber }
                            Text {
                                text: page.pageState ? String(page.pageState.folderSharedCount) : ""
                                font.pixelSize: 10; font.weight: Font.DemiBold; color: page.amber
                                textFormat: Text.PlainText
                            }
                        }
                        SymbolText { symbol: "xmark"; size: 9; color: page.warmRed; anchors.verticalCenter: parent.verticalCenter }
                    }
                    MouseArea { anchors.fill: parent; onClicked: page.pageState.clearFolderFilter() }
                }
                CategoryFilterButton {
                    anchors.verticalCenter: parent.verticalCenter
                    selected: page.viewModel ? page.viewModel.filterCategory : ""
                    onChoose: category => page.viewModel.filterCategory = category
                }
                SortOrderButton {
                    anchors.verticalCenter: parent.verticalCenter
                    selected: page.viewModel ? page.viewModel.sortOrder : ""
                    onChoose: order => page.viewModel.sortOrder = order
                }
                LocalOnlyButton {
                    anchors.verticalCenter: parent.verticalCenter
                    isOn: page.viewModel ? page.viewModel.localOnly : false
                    onToggle: on => page.viewModel.localOnly = on
                }
            }
        }
    }

    Item {
        id: content
        objectName: "libraryContent"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.topMargin: 16
        anchors.bottom: parent.bottom

        // The width probe: each change is taken on the next turn of the loop, never while the
        // layout is being measured.
        onWidthChanged: Qt.callLater(page.reportWidth)
        Component.onCompleted: Qt.callLater(page.reportWidth)

        GridView {
            id: gridView
            objectName: "libraryGrid"
            visible: page.pageState !== null && !page.pageState.isEmpty
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.topMargin: 6
            clip: true
            reuseItems: true
            cacheBuffer: 0
            bottomMargin: 56
            readonly property int columns: Math.max(1, Math.floor((width + 20) / 280))
            cellWidth: Math.floor(width / columns)
            cellHeight: (cellWidth - 20) * 9 / 16 + 180
            model: page.grid
            boundsBehavior: Flickable.StopAtBounds
            // No animations while the window is resized.
            displaced: page.view && page.view.isLiveResizing ? null : displacedMove
            Transition { id: displacedMove; NumberAnimation { properties: "x,y"; duration: 150 } }
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

            delegate: Item {
                id: cell
                required property string clipId
                required property string fileName
                required property string summary
                required property string durationText
                required property string category
                required property string dateText
                required property string filePath
                required property var framePaths
                required property bool isSelected
                required property bool hasProxy
                required property string failureReason
                property bool pooled: false
                width: gridView.cellWidth
                height: gridView.cellHeight
                GridView.onPooled: pooled = true
                GridView.onReused: pooled = false

                DescriptionCard {
                    id: card
                    objectName: "libraryCard_" + cell.clipId
                    x: 10
                    y: 10
                    width: parent.width - 20
                    clipId: cell.clipId
                    fileName: cell.fileName
                    summary: cell.summary
                    durationText: cell.durationText
                    category: cell.category
                    dateText: cell.dateText
                    filePath: cell.filePath
                    framePaths: cell.framePaths
                    isSelected: cell.isSelected
                    hasProxy: cell.hasProxy
                    failureReason: cell.failureReason
                    onScreen: !cell.pooled
                    onSelect: modifiers => page.pageState.select(cell.clipId, modifiers)
                    onTap: page.pageState.open(cell.clipId)
                    onToggleSelection: page.pageState.toggleSelection(cell.clipId)

                    // The card's own drag carries its one file.
                    DragHandler {
                        target: null
                        enabled: !multiDrag.visible
                        onActiveChanged: if (active && singleDrag.fileUrls.length > 0) singleDrag.drag()
                    }
                    MultiFileDragItem {
                        id: singleDrag
                        width: 0
                        height: 0
                        fileUrls: {
                            const url = page.pageState ? page.pageState.fileURL(cell.clipId) : ""
                            return url.toString() !== "" ? [url] : []
                        }
                    }
                    // With two or more selected, a drag from any selected card carries them all.
                    MultiFileDragItem {
                        id: multiDrag
                        objectName: "libraryCardOverlay_" + cell.clipId
                        anchors.fill: parent
                        visible: cell.isSelected && page.pageState !== null && page.pageState.showDrag
                        enabled: visible
                        mode: MultiFileDragItem.Overlay
                        allowSingleFile: false
                        fileUrls: visible ? page.pageState.selectedURLs : []
                        onTap: page.pageState.toggleSelection(cell.clipId)
                    }
                }
            }
        }

        Column {
            objectName: "libraryEmptyState"
            visible: page.pageState !== null && page.pageState.isEmpty
            anchors.centerIn: parent
            spacing: 16
            SymbolText { anchors.horizontalCenter: parent.horizontalCenter; symbol: "film"; size: 48; color: Qt.rgba(0.5, 0.5, 0.5, 1) }
            Text {
                objectName: "libraryEmptyTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.pageState !== null && page.pageState.libraryEmpty ? "Your library is empty" : "No videos match"
                font.pixelSize: 20; font.weight: Font.DemiBold; color: Qt.rgba(0.6, 0.6, 0.6, 1)
            }
            Text {
                objectName: "libraryEmptyHint"
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.pageState !== null && page.pageState.libraryEmpty
                      ? "Choose a folder in Folder Scanner to analyze your footage."
                      : "Try adjusting your filters or search query."
                font.pixelSize: 14; color: Qt.rgba(0.5, 0.5, 0.5, 1)
            }
            Text {
                objectName: "clearFiltersButton"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.pageState !== null && page.pageState.showClearFilters
                text: "Clear filters"
                font.pixelSize: 14; font.weight: Font.Medium; color: page.accent
                MouseArea { anchors.fill: parent; onClicked: page.pageState.clearFilters() }
            }
        }

        Rectangle {
            id: paginationBar
            objectName: "paginationBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 22 + 20
            color: Qt.rgba(0.08, 0.08, 0.09, 0.82)
            Text {
                objectName: "paginationShowing"
                anchors.left: parent.left
                anchors.leftMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                text: page.pageState ? page.pageState.showingText : ""
                font.pixelSize: 11
                color: Qt.rgba(0.5, 0.5, 0.5, 1)
                textFormat: Text.PlainText
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                Rectangle {
                    objectName: "previousPageButton"
                    readonly property bool active: page.pageState !== null && page.pageState.canGoPrevious
                    width: 22; height: 22; radius: 11
                    color: Qt.rgba(0.15, 0.15, 0.15, 1)
                    opacity: active ? 1 : 0.38
                    Accessible.name: "Previous page"
                    Accessible.role: Accessible.Button
                    SymbolText { anchors.centerIn: parent; symbol: "chevron.left"; size: 11; color: Qt.rgba(0.6, 0.6, 0.6, 1) }
                    MouseArea { anchors.fill: parent; enabled: parent.active; onClicked: page.pageState.previousPage() }
                }
                Text {
                    objectName: "paginationPage"
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.pageState ? page.pageState.pageText : ""
                    font.pixelSize: 11
                    color: Qt.rgba(0.5, 0.5, 0.5, 1)
                    textFormat: Text.PlainText
                }
                Rectangle {
                    objectName: "nextPageButton"
                    readonly property bool active: page.pageState !== null && page.pageState.canGoNext
                    width: 22; height: 22; radius: 11
                    color: Qt.rgba(0.15, 0.15, 0.15, 1)
                    opacity: active ? 1 : 0.38
                    Accessible.name: "Next page"
                    Accessible.role: Accessible.Button
                    SymbolText { anchors.centerIn: parent; symbol: "chevron.right"; size: 11; color: Qt.rgba(0.6, 0.6, 0.6, 1) }
                    MouseArea { anchors.fill: parent; enabled: parent.active; onClicked: page.pageState.nextPage() }
                }
            }
        }
    }

    function reportWidth() { if (page.view) page.view.updateGridWidth(content.width) }
}
