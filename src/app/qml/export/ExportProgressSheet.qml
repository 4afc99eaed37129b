import QtQuick
import QtQuick.Layouts
import Vantorel

// The progress of a scene export: the running service's progress and file name, the folder and
// count of a finished run, or a failed run's message. Cancel stops the run before its next scene.
Rectangle {
    id: sheet
    objectName: "exportProgressSheet"

    // "exporting", "done" or "failed_" and the message (ExportSheetState's identity).
    property string sheetState: "exporting"
    property var service: null
    property string outputDir: ""
    property int count: 0
    signal closeRequested()

    readonly property bool exporting: sheetState === "exporting"
    readonly property bool failed: sheetState.startsWith("failed_")

    implicitWidth: 420
    implicitHeight: column.implicitHeight + 40
    radius: 12
    color: AppTheme.gray15
    border.color: AppTheme.cardBorder

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        Text {
            objectName: "exportSheetTitle"
            text: sheet.exporting ? qsTr("Exporting scenes")
                 : sheet.failed ? qsTr("Export failed")
                 : qsTr("Exported %n scene(s)", "", sheet.count)
            color: AppTheme.textPrimary
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        Rectangle {
            id: track
            objectName: "exportSheetProgress"
            property real value: sheet.service ? sheet.service.progress : 0
            visible: sheet.exporting
            Layout.fillWidth: true
            implicitHeight: 8
            radius: 4
            color: AppTheme.chipFill
            Rectangle {
                width: track.width * Math.max(0, Math.min(1, track.value))
                height: parent.height
                radius: 4
                color: AppTheme.selectionAccent
            }
        }
        Text {
            objectName: "exportSheetDetail"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: AppTheme.textSecondary
            text: sheet.exporting ? (sheet.service ? sheet.service.currentName : "")
                 : sheet.failed ? sheet.sheetState.substring(7)
                 : sheet.outputDir
        }
        Rectangle {
            objectName: "exportSheetButton"
            Layout.alignment: Qt.AlignRight
            implicitWidth: label.implicitWidth + 28
            implicitHeight: 28
            radius: 6
            color: AppTheme.chipFill
            border.color: AppTheme.chipBorder
            Text {
                id: label
                anchors.centerIn: parent
                text: sheet.exporting ? qsTr("Cancel") : qsTr("Done")
                color: AppTheme.textPrimary
            }
            TapHandler {
                onTapped: {
                    if (sheet.exporting && sheet.service)
                        sheet.service.cancelExport()
                    sheet.closeRequested()
                }
            }
        }
    }
}
