import QtQuick
import Vantorel

// The window's title bar: dragging it moves the window, a double click zooms it; the buttons
// minimise, zoom and close.
Item {
    id: bar
    objectName: "titleBar"
    property WindowChrome chrome
    // The loading screen hides the window buttons; the end of the launch shows them again.
    property bool buttonsShown: true
    height: 40

    MouseArea {
        id: dragArea
        objectName: "titleBarDragArea"
        anchors.fill: parent
        // The move starts with the first movement, so that a double click stays a click.
        property point pressedAt
        property bool moving: false

        onPressed: (mouse) => {
            pressedAt = Qt.point(mouse.x, mouse.y)
            moving = false
        }
        onPositionChanged: (mouse) => {
            if (!moving && Math.abs(mouse.x - pressedAt.x) + Math.abs(mouse.y - pressedAt.y) >= 3) {
                moving = true
                bar.chrome.beginMove(mapToGlobal(pressedAt.x, pressedAt.y))
            }
            if (moving)
                bar.chrome.dragTo(mapToGlobal(mouse.x, mouse.y))
        }
        onReleased: {
            moving = false
            bar.chrome.endDrag()
        }
        onDoubleClicked: bar.chrome.toggleZoom()
    }

    Row {
        visible: bar.buttonsShown
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        TitleBarButton {
            objectName: "minimizeButton"
            symbol: "minus"
            onClicked: bar.chrome.minimize()
        }
        TitleBarButton {
            objectName: "zoomButton"
            symbol: bar.chrome && bar.chrome.zoomed ? "arrow.down.right.and.arrow.up.left"
                                                    : "arrow.up.left.and.arrow.down.right"
            enabled: bar.chrome && bar.chrome.resizable
            onClicked: bar.chrome.toggleZoom()
        }
        TitleBarButton {
            objectName: "closeButton"
            symbol: "xmark"
            hoverFill: AppTheme.red
            onClicked: bar.chrome.close()
        }
    }
}
