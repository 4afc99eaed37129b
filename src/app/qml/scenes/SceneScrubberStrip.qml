import QtQuick
import Vantorel

// The strip of scene thumbnails above the scene list: one cell per scene, at most 40 (evenly
// sampled above that), each W / n wide, and a red frame that glides to the current scene's
// cell in 0.2 s. The strip is rounded to a radius of 10 with a thin outline.
Item {
    id: strip
    objectName: "sceneScrubberStrip"
    property var segments: []
    property int activeIndex: -1
    property var segmentImages: []
    signal tap(int origIdx)

    readonly property int sceneCount: segments ? segments.length : 0
    readonly property var cells: SceneViews.displayCells(sceneCount)
    readonly property int cellCount: cells.length
    readonly property real cellWidth: width / Math.max(cellCount, 1)
    readonly property int currentCell: SceneViews.activeDisplayIndex(activeIndex, sceneCount)

    implicitHeight: 60
    height: 60

    Row {
        anchors.fill: parent
        Repeater {
            objectName: "sceneStripCells"
            model: strip.cells
            delegate: SceneScrubberCell {
                required property var modelData
                objectName: "sceneStripCell_" + modelData.id
                width: strip.cellWidth
                height: strip.height
                origIdx: modelData.origIdx
                isActive: modelData.id === strip.currentCell
                image: strip.segmentImages && modelData.origIdx < strip.segmentImages.length
                       ? strip.segmentImages[modelData.origIdx] : undefined
                pair: SceneViews.paletteGradient(modelData.origIdx)
                leadingRadius: modelData.id === 0 ? 10 : 0
                trailingRadius: modelData.id === strip.cellCount - 1 ? 10 : 0
                onTap: origIdx => strip.tap(origIdx)
            }
        }
    }

    SceneStripFrame {
        objectName: "sceneStripFrame"
        anchors.fill: parent
        visible: strip.activeIndex >= 0 && strip.sceneCount > 0
        enabled: false
        radius: 10
        lineWidth: 2
        color: AppTheme.red
        frameWidth: strip.cellWidth
        frameX: strip.cellWidth * Math.max(strip.currentCell, 0)
        Behavior on frameX { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -0.5
        radius: 10.5
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(AppTheme.borderSubtle.r, AppTheme.borderSubtle.g, AppTheme.borderSubtle.b,
                              AppTheme.borderSubtle.a * 0.5)
        enabled: false
    }
}
