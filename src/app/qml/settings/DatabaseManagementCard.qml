import QtQuick
import QtQuick.Layouts
import Vantorel

// What the local catalog holds, and its reset. The page model supplies the statistics, the
// reset flags, the busy flag and the confirm handler.
GlassmorphicCard {
    id: card
    objectName: "databaseManagementCard"
    property var model: null

    // The statistics are measured each time the card is built.
    Component.onCompleted: if (model) model.refreshStats()

    padding: 24
    contentItem: ColumnLayout {
        spacing: 20
        CardHeader {
            Layout.fillWidth: true
            symbol: "cylinder.fill"
            title: "Database Management"
            subtitle: "Control your local video analysis database."
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            StatCard {
                objectName: "statVideos"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                value: card.model ? SettingsSupport.plainInteger(card.model.statVideos) : "0"
                label: "Videos Indexed"
            }
            StatCard {
                objectName: "statCategories"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                value: card.model ? SettingsSupport.plainInteger(card.model.statCategories) : "0"
                label: "Categories"
            }
            StatCard {
                objectName: "statDatabaseSize"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                value: card.model ? card.model.statDatabaseSize : "0 MB"
                label: "Database Size"
            }
        }
        InfoNotice { Layout.fillWidth: true }
        ResetDatabaseSection {
            Layout.fillWidth: true
            model: card.model
        }
    }
}
