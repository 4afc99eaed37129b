import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// What the proxy worker is doing: how many clips have proxies, then the one activity of the
// moment. `model` is the row's ProxyPipelineStatusModel.
ColumnLayout {
    id: row
    objectName: "proxyPipelineStatusRow"
    property var model: null
    readonly property color alert: SettingsSupport.tint(AppTheme.red, 0.9)
    readonly property string kind: model ? model.statusKind : "none"
    readonly property color lineColor: model && model.statusAlert ? alert : AppTheme.textSecondary

    spacing: 6

    component Bar: Rectangle {
        property real fraction: 0
        implicitWidth: 160
        implicitHeight: 4
        radius: 2
        color: SettingsSupport.tint(AppTheme.gray30, 0.8)
        Rectangle {
            width: parent.width * Math.max(0, Math.min(1, parent.fraction))
            height: parent.height
            radius: 2
            color: AppTheme.red
        }
    }

    RowLayout {
        objectName: "proxyProgressLine"
        visible: row.model !== null && row.model.showsProgress
        spacing: 8
        Bar { fraction: row.model ? row.model.readyFraction : 0 }
        Text {
            objectName: "proxyProgressText"
            text: row.model ? row.model.progressText : ""
            color: AppTheme.textPrimary
            font.pixelSize: 11
            font.weight: Font.Medium
            textFormat: Text.PlainText
        }
    }

    RowLayout {
        objectName: "proxyStatusLine"
        visible: row.kind !== "none"
        spacing: row.kind === "transcoding" ? 8 : 6
        SymbolText {
            visible: ["uploadSpace", "publishing", "uploading", "paused"].indexOf(row.kind) >= 0
            symbol: row.kind === "publishing" ? "lock.icloud"
                  : row.kind === "paused" ? "pause.circle" : "icloud.and.arrow.up"
            size: 11
            color: row.lineColor
        }
        Bar {
            visible: row.kind === "transcoding"
            fraction: row.model ? row.model.clipProgress : 0
        }
        BusyIndicator {
            objectName: "proxyStatusSpinner"
            visible: row.kind === "finalizing"
            running: visible
            implicitWidth: 14
            implicitHeight: 14
        }
        Text {
            objectName: "proxyStatusText"
            text: row.model ? row.model.statusText : ""
            color: row.lineColor
            font.pixelSize: 11
            textFormat: Text.PlainText
        }
    }
}
