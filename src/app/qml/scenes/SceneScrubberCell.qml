import QtQuick
import Vantorel

// One cell of the scene strip: the scene's picture filling the cell, else its palette gradient,
// under a bottom shade, with a dark separator line at the trailing edge. A tap reports the scene.
Item {
    id: cell
    property var image: undefined
    property var pair: undefined
    property bool isActive: false
    property int origIdx: 0
    // The strip's rounded ends, drawn by its first and last cells.
    property real leadingRadius: 0
    property real trailingRadius: 0
    signal tap(int origIdx)

    SceneCellPicture {
        id: picture
        objectName: "sceneCellPicture_" + cell.origIdx
        anchors.fill: parent
        image: cell.image
        fill: cell.pair
        leadingRadius: cell.leadingRadius
        trailingRadius: cell.trailingRadius
    }
    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Qt.rgba(0, 0, 0, 0.5)
        enabled: false
    }
    TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: cell.tap(cell.origIdx) }
}
