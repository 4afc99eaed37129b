import QtQuick
import QtQuick.Layouts
import Vantorel

// The row above every page: the library's search field and "Analyze Folder", over a faint strip
// that reaches up under the title bar.
Item {
    id: bar
    objectName: "topBar"
    // The window's state (ContentView); without it the button does nothing.
    property var view: null
    // The library's view model, whose committed query the field sets.
    property var viewModel: null
    property real titlebarHeight: 0

    // The application's folder chooser unless the window was given one; it lives with the top
    // bar, so an open chooser outlasts a change of page.
    SourceFolderChooser { id: folderDialog }
    function offerChooser() {
        if (view && !view.folderChooser) view.folderChooser = folderDialog
    }
    onViewChanged: offerChooser()
    Component.onCompleted: offerChooser()

    Rectangle {
        objectName: "headerDragStripFill"
        x: 0
        y: -bar.titlebarHeight
        width: parent.width
        height: parent.height + bar.titlebarHeight
        color: Qt.rgba(1, 1, 1, 0.02)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 16

        LibrarySearchBar {
            Layout.preferredWidth: Math.min(520, Math.max(260, bar.width * 0.4))
            Layout.preferredHeight: 32
            committedQuery: bar.viewModel ? bar.viewModel.debouncedSearchQuery : ""
            onCommit: query => { if (bar.viewModel) bar.viewModel.debouncedSearchQuery = query }
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 16 }

        Item {
            id: analyze
            objectName: "analyzeFolderButton"
            Layout.preferredWidth: label.implicitWidth + 24
            Layout.preferredHeight: 36
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 4
                anchors.bottomMargin: -4
                radius: 10
                color: Qt.rgba(AppTheme.accent.r, AppTheme.accent.g, AppTheme.accent.b, 0.2)
            }
            Rectangle {
                anchors.fill: parent
                radius: 10
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: AppTheme.accent }
                    GradientStop { position: 1; color: Qt.rgba(0.98, 0.26, 0.27, 1) }
                }
            }
            Text {
                id: label
                anchors.centerIn: parent
                text: "Analyze Folder"
                color: AppTheme.white
                font.pixelSize: 14
                font.weight: Font.Medium
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: if (bar.view) bar.view.analyzeFolder()
            }
            Accessible.role: Accessible.Button
            Accessible.name: "Analyze Folder"
        }
    }
}
