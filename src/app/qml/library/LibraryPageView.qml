import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The Library page: header with the search field, title, count and the three filter buttons,
// the grid of the current page's cards, and the page controls. `library` is the C++
// LibraryPage; the grid holds delegates only for the cards in view.
Item {
    id: page
    objectName: "libraryPage"
    property var library: null
    readonly property var viewModel: library ? library.viewModel : null
    readonly property var grid: library ? library.grid : null
    property string notice: ""

    Connections {
        target: page.grid
        function onClipMissing(message) { page.notice = message }
        function onClipOpened(clipID) { page.notice = "" }
    }

    Column {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        spacing: 16

        LibrarySearchBar {
            width: Math.min(520, Math.max(260, parent.width * 0.45))
            committedQuery: page.viewModel ? page.viewModel.debouncedSearchQuery : ""
            onCommit: query => { if (page.viewModel) page.viewModel.debouncedSearchQuery = query }
        }

        Item {
            width: parent.width
            height: Math.max(titleColumn.implicitHeight, controls.implicitHeight)
            Column {
                id: titleColumn
                spacing: 4
                Text {
                    text: "Library"
                    font.pixelSize: 24
                    font.weight: Font.Bold
                    color: AppTheme.textPrimary
                }
                Text {
                    objectName: "libraryCount"
                    text: {
                        const n = page.library ? page.library.filteredCount : 0
                        return n === 1 ? "1 video" : n + " videos"
                    }
                    font.pixelSize: 13
                    color: AppTheme.textTertiary
                    textFormat: Text.PlainText
                }
            }
            Row {
                id: controls
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                z: 5
                CategoryFilterButton {
                    selected: page.viewModel ? page.viewModel.filterCategory : ""
                    onChoose: category => page.viewModel.filterCategory = category
                }
                SortOrderButton {
                    selected: page.viewModel ? page.viewModel.sortOrder : ""
                    onChoose: order => page.viewModel.sortOrder = order
                }
                LocalOnlyButton {
                    isOn: page.viewModel ? page.viewModel.localOnly : false
                    onToggle: on => page.viewModel.localOnly = on
                }
            }
        }
    }

    GridView {
        id: gridView
        objectName: "libraryGrid"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: pager.top
        anchors.margins: 24
        clip: true
        reuseItems: true
        cacheBuffer: 0
        readonly property int columns: Math.max(1, Math.floor(width / 300))
        cellWidth: Math.floor(width / columns)
        cellHeight: (cellWidth - 20) * 9 / 16 + 160
        model: page.grid
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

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
                onSelect: modifiers => page.library.select(cell.clipId, modifiers)
                onTap: page.library.open(cell.clipId)
                onToggleSelection: page.library.toggleSelection(cell.clipId)
            }
        }
    }

    Text {
        anchors.centerIn: gridView
        visible: page.library !== null && page.library.filteredCount === 0
        text: "No videos match"
        font.pixelSize: 15
        color: AppTheme.textTertiary
    }

    Text {
        objectName: "libraryNotice"
        visible: page.notice !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: pager.top
        text: page.notice
        font.pixelSize: 13
        color: AppTheme.amber
        textFormat: Text.PlainText
    }

    Row {
        id: pager
        objectName: "libraryPager"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        spacing: 12
        visible: page.library !== null && page.library.pageCount > 1
        height: visible ? implicitHeight : 0
        ChipButton {
            objectName: "previousPageButton"
            symbol: "chevron.left"
            title: "Previous"
            opacity: page.library && page.library.shownPage > 0 ? 1 : 0.4
            onClicked: page.library.previousPage()
        }
        Text {
            objectName: "pageLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: page.library ? "Page " + (page.library.shownPage + 1) + " of " + page.library.pageCount : ""
            font.pixelSize: 12
            color: AppTheme.textTertiary
            textFormat: Text.PlainText
        }
        ChipButton {
            objectName: "nextPageButton"
            symbol: "chevron.right"
            title: "Next"
            opacity: page.library && page.library.shownPage + 1 < page.library.pageCount ? 1 : 0.4
            onClicked: page.library.nextPage()
        }
    }
}
