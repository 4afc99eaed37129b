import QtQuick
import Vantorel

// The bar over the bottom of the clip pane while scenes are selected: the export of the
// selection and a clear button.
Rectangle {
    id: bar
    objectName: "sceneExportBar"
    property int count: 0
    property bool isExporting: false
    signal exportRequested()
    signal clearRequested()

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 48
    radius: 24
    color: Qt.rgba(0.1, 0.1, 0.1, 0.92)
    border.width: 1
    border.color: AppTheme.cardBorder

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 12
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("%n selected", "", bar.count)
            color: AppTheme.textSecondary
            font.pixelSize: 13
        }
        Rectangle {
            objectName: "sceneExportButton"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: exportText.implicitWidth + 28
            implicitHeight: 32
            radius: 16
            opacity: bar.isExporting ? 0.4 : 1
            GradientRect {
                anchors.fill: parent
                radius: 16
                fill: AppTheme.accentGradient
            }
            Text {
                id: exportText
                objectName: "sceneExportButtonText"
                anchors.centerIn: parent
                text: qsTr("Export %n scenes", "", bar.count)
                color: "white"
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            TapHandler {
                gesturePolicy: TapHandler.ReleaseWithinBounds
                enabled: !bar.isExporting
                onTapped: bar.exportRequested()
            }
        }
        Rectangle {
            objectName: "sceneExportClear"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 32
            implicitHeight: 32
            radius: 16
            color: AppTheme.chipFill
            SymbolText {
                anchors.centerIn: parent
                symbol: "xmark"
                size: 16
                color: AppTheme.textSecondary
            }
            TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: bar.clearRequested() }
        }
    }
}
