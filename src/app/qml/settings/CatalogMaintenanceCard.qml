import QtQuick
import QtQuick.Layouts
import Vantorel

// The developer section's card: one row per catalog maintenance action, each run only after its
// confirmation, one at a time, with the outcome under the rows. `model` is the card's
// DeveloperMaintenanceModel.
GlassmorphicCard {
    id: card
    objectName: "catalogMaintenanceCard"
    property var model: null

    padding: 24
    contentItem: ColumnLayout {
        spacing: 16
        CardHeader {
            Layout.fillWidth: true
            symbol: "arrow.counterclockwise"
            title: "Catalog Maintenance"
            subtitle: "Throw away stored processing results so that the next scan makes them again."
        }
        Repeater {
            model: card.model ? card.model.actions : []
            ColumnLayout {
                id: row
                required property var modelData
                readonly property string actionId: modelData.id
                readonly property bool confirming: card.model !== null && card.model.pending === actionId
                readonly property bool running: card.model !== null && card.model.running === actionId
                objectName: "maintenanceRow_" + actionId
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.title
                            color: AppTheme.textPrimary
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData.detail
                            color: AppTheme.textSecondary
                            font.pixelSize: 12
                            wrapMode: Text.Wrap
                        }
                    }
                    CardButton {
                        objectName: "maintenance_" + row.actionId
                        visible: !row.confirming
                        enabled: card.model !== null && card.model.running === ""
                        label: row.running ? "Working…" : row.modelData.title
                        onClicked: card.model.request(row.actionId)
                    }
                }
                RowLayout {
                    objectName: "maintenanceConfirm_" + row.actionId
                    visible: row.confirming
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        Layout.fillWidth: true
                        text: row.modelData.confirm + " This can't be undone."
                        color: AppTheme.orange
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                    CardButton {
                        objectName: "maintenanceCancel_" + row.actionId
                        label: "Cancel"
                        onClicked: card.model.cancel()
                    }
                    CardButton {
                        objectName: "maintenanceConfirmButton_" + row.actionId
                        prominent: true
                        labelColor: "white"
                        label: row.modelData.title
                        onClicked: card.model.confirm()
                    }
                }
            }
        }
        Text {
            objectName: "maintenanceMessage"
            visible: card.model !== null && card.model.message !== ""
            Layout.fillWidth: true
            text: card.model ? card.model.message : ""
            color: card.model && card.model.failed ? AppTheme.red : AppTheme.textSecondary
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }
}
