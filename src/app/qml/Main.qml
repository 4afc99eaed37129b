import QtQuick
import Vantorel

// The main window: frameless, with the application's own title bar over the content.
Window {
    id: window
    objectName: "mainWindow"
    title: "Vantorel"
    width: 1280
    height: 864
    visible: true

    WindowChrome {
        id: chrome
        window: window
    }

    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        chrome: chrome
        z: 2
    }

    ContentView {
        // The application sets "libraryPage"; a window without it shows an empty library.
        library: typeof libraryPage !== "undefined" ? libraryPage : null
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
    }

    WindowEdges {
        anchors.fill: parent
        chrome: chrome
        z: 3
    }
}
