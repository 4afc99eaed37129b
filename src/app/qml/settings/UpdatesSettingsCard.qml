import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The about section's updates card, shown only where the application has an updater. Whether a
// check can start is read when the card is built.
Item {
    id: card
    objectName: "updatesSettingsCard"
    property var model: null
    property bool canCheck: false

    Component.onCompleted: canCheck = model ? model.canCheckForUpdates() : false

    implicitHeight: row.implicitHeight + 40
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16
        GradientRect {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            radius: 12
            fill: AppTheme.accentWashGradient
            SymbolText {
                anchors.centerIn: parent
                symbol: "arrow.down.circle.fill"
                size: 20
                color: AppTheme.coral
            }
        }
        ColumnLayout {
            spacing: 4
            Text {
                text: "Automatic Updates"
                color: AppTheme.textPrimary
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }
            Text {
                text: "Vantorel checks for updates daily"
                color: AppTheme.textSecondary
                font.pixelSize: 13
            }
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "checkForUpdatesButton"
            text: "Check for Updates"
            enabled: card.canCheck
            onClicked: if (card.model) card.model.checkForUpdates()
            contentItem: Text {
                text: parent.text
                color: AppTheme.white
                font.pixelSize: 13
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.PlainText
            }
            background: Rectangle {
                implicitWidth: 140
                implicitHeight: 28
                radius: 6
                color: AppTheme.accent
                opacity: parent.enabled ? 1 : 0.4
            }
        }
    }
}
