import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The floating bar of a scene selection: the export of the selected scenes and "Clear
// selection". While an export runs the export icon turns into a spinner, the text reads
// "Exporting…" and neither button answers. The host decides what exporting and clearing mean.
Item {
    id: bar
    objectName: "sceneExportBar"
    property int count: 0
    property bool isExporting: false
    signal exportRequested()
    signal clearRequested()

    readonly property string exportText: isExporting
        ? "Exporting…"
        : "Export " + count + " scene" + (count === 1 ? "" : "s")

    implicitWidth: row.implicitWidth + 40 + 48
    implicitHeight: row.implicitHeight + 28 + 12

    Rectangle {
        id: surface
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.bottomMargin: 12
        radius: 14
        color: Qt.rgba(0.12, 0.11, 0.10, 0.92)
        border.width: 1
        border.color: Qt.rgba(0.3, 0.3, 0.3, 0.5 * 0.6)
    }
    // The shadow below the bar (black at 25 %, radius 12, 4 points down).
    Rectangle {
        z: -1
        x: surface.x
        y: surface.y + 4
        width: surface.width
        height: surface.height
        radius: 14
        color: Qt.rgba(0, 0, 0, 0.25)
    }

    Row {
        id: row
        anchors.left: surface.left
        anchors.right: surface.right
        anchors.verticalCenter: surface.verticalCenter
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 12

        Rectangle {
            id: exportButton
            objectName: "sceneExportButton"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: exportRow.implicitWidth + 36
            implicitHeight: exportRow.implicitHeight + 24
            width: implicitWidth
            height: implicitHeight
            radius: 12
            color: AppTheme.gold
            enabled: !bar.isExporting
            Row {
                id: exportRow
                anchors.centerIn: parent
                spacing: 8
                Item {
                    width: 16
                    height: 16
                    anchors.verticalCenter: parent.verticalCenter
                    SymbolText {
                        anchors.centerIn: parent
                        visible: !bar.isExporting
                        symbol: "square.and.arrow.up"
                        size: 14
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                    BusyIndicator {
                        objectName: "sceneExportSpinner"
                        anchors.centerIn: parent
                        visible: bar.isExporting
                        running: visible
                        width: 20
                        height: 20
                        scale: 0.75
                        palette.dark: "white"
                    }
                }
                Text {
                    objectName: "sceneExportButtonText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: bar.exportText
                    color: "white"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    textFormat: Text.PlainText
                }
            }
            TapHandler {
                gesturePolicy: TapHandler.ReleaseWithinBounds
                enabled: !bar.isExporting
                onTapped: bar.exportRequested()
            }
        }

        Item {
            width: Math.max(0, row.width - exportButton.width - clearButton.width - 2 * row.spacing)
            height: 1
        }

        Item {
            id: clearButton
            objectName: "sceneExportClear"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: clearRow.implicitWidth + 8
            implicitHeight: Math.max(32, clearRow.implicitHeight)
            width: implicitWidth
            height: implicitHeight
            enabled: !bar.isExporting
            Row {
                id: clearRow
                anchors.centerIn: parent
                spacing: 6
                SymbolText {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "xmark"
                    size: 11
                    font.weight: Font.DemiBold
                    color: Qt.rgba(0.6, 0.6, 0.6, 1)
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Clear selection")
                    color: Qt.rgba(0.6, 0.6, 0.6, 1)
                    font.pixelSize: 13
                }
            }
            TapHandler {
                gesturePolicy: TapHandler.ReleaseWithinBounds
                enabled: !bar.isExporting
                onTapped: bar.clearRequested()
            }
        }
    }
}
