import QtQuick
import QtQuick.Layouts
import Vantorel

// The folders of original videos: the grant button with the granted count, and the folders the
// proxy worker still cannot read. `model` is a GrantOriginalsAccessRowModel.
ColumnLayout {
    id: row
    objectName: "grantOriginalsAccessRow"
    property var model: null
    readonly property color alert: SettingsSupport.tint(AppTheme.red, 0.9)

    spacing: 4
    RowLayout {
        spacing: 8
        CardButton {
            objectName: "grantOriginalsButton"
            label: "Grant access to originals…"
            labelSize: 11
            onClicked: if (row.model) row.model.grantAccess()
        }
        Text {
            objectName: "grantedFoldersText"
            text: row.model ? row.model.grantedText : ""
            color: row.model && row.model.grantedAlert ? row.alert : AppTheme.textSecondary
            font.pixelSize: 11
            textFormat: Text.PlainText
        }
    }
    ColumnLayout {
        objectName: "needsAccessList"
        visible: row.model !== null && row.model.shownFolders.length > 0
        Layout.fillWidth: true
        spacing: 2
        Text {
            text: "Clips still need access to:"
            color: row.alert
            font.pixelSize: 11
            font.weight: Font.Medium
        }
        Repeater {
            model: row.model ? row.model.shownFolders : []
            Text {
                objectName: "needsAccessFolder" + index
                Layout.fillWidth: true
                text: modelData
                color: AppTheme.textSecondary
                font.family: "monospace"
                font.pixelSize: 10
                elide: Text.ElideMiddle
                maximumLineCount: 1
                textFormat: Text.PlainText
            }
        }
        Text {
            objectName: "needsAccessMore"
            visible: text !== ""
            text: row.model ? row.model.moreText : ""
            color: AppTheme.textSecondary
            font.pixelSize: 10
            textFormat: Text.PlainText
        }
    }
}
