import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The local models card: the three tiers side by side, the chosen one highlighted, missing
// models marked with their download size, a running download's bar and percentage, and a failed
// one's retry. `model` is a ModelQualityCardModel; the card asks it for the markers on every
// appearance.
GlassmorphicCard {
    id: card
    objectName: "modelQualityCard"
    property QtObject model: null
    readonly property color systemRed: Qt.rgba(1.0, 0.23, 0.19, 1)

    Component.onCompleted: if (model) model.appear()

    padding: 24
    contentItem: ColumnLayout {
        spacing: 20
        CardHeader {
            Layout.fillWidth: true
            symbol: "cpu"
            title: "Local Models"
            subtitle: "On-device models used when Processing or Director runs locally. Download to use offline."
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 16
            Repeater {
                model: card.model ? card.model.tiers : []
                delegate: Rectangle {
                    id: cell
                    required property var modelData
                    readonly property string raw: modelData.raw
                    readonly property bool chosen: card.model !== null && card.model.chosenTier === raw
                    readonly property string status: card.model && card.model.cellStates[raw] ? card.model.cellStates[raw] : ""
                    objectName: "tierCell_" + raw
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.fillHeight: true
                    implicitHeight: cellColumn.implicitHeight + 20
                    radius: 8
                    color: chosen ? SettingsSupport.tint(AppTheme.red, 0.1) : "transparent"
                    border.width: 1
                    border.color: chosen ? SettingsSupport.tint(AppTheme.red, 0.35)
                                  : status === "failed" ? SettingsSupport.tint(card.systemRed, 0.3)
                                  : SettingsSupport.tint(AppTheme.borderSubtle, 0.4)
                    enabled: status !== "downloading"
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.title

                    // An item, not a handler: the open question's modal overlay must keep taps off it.
                    MouseArea { anchors.fill: parent; onClicked: card.model.tap(cell.raw) }

                    ColumnLayout {
                        id: cellColumn
                        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
                        spacing: 4
                        Text {
                            Layout.fillWidth: true
                            text: cell.modelData.title
                            color: cell.chosen ? AppTheme.textPrimary : AppTheme.textSecondary
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            textFormat: Text.PlainText
                        }
                        Text {
                            Layout.fillWidth: true
                            text: cell.modelData.subtitle
                            color: cell.chosen ? AppTheme.red : SettingsSupport.tint(AppTheme.textSecondary, 0.7)
                            font.pixelSize: 11
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                        }
                        // Downloading: the bar and the percentage.
                        ProgressBar {
                            objectName: "tierProgress_" + cell.raw
                            visible: cell.status === "downloading"
                            Layout.fillWidth: true
                            Layout.topMargin: 2
                            Layout.preferredHeight: 2
                            from: 0
                            to: 1
                            value: card.model ? card.model.downloadProgress : 0
                            background: Rectangle { implicitHeight: 2; radius: 1; color: SettingsSupport.tint(AppTheme.borderSubtle, 0.6) }
                            contentItem: Item {
                                implicitHeight: 2
                                Rectangle {
                                    width: parent.width * (card.model ? Math.max(0, Math.min(1, card.model.downloadProgress)) : 0)
                                    height: parent.height
                                    radius: 1
                                    color: AppTheme.red
                                }
                            }
                        }
                        Text {
                            objectName: "tierPercent_" + cell.raw
                            visible: cell.status === "downloading"
                            text: card.model ? card.model.downloadPercent : ""
                            color: SettingsSupport.tint(AppTheme.red, 0.8)
                            font.pixelSize: 9
                            font.weight: Font.Medium
                            textFormat: Text.PlainText
                        }
                        // Failed: the mark and the retry.
                        RowLayout {
                            objectName: "tierFailed_" + cell.raw
                            visible: cell.status === "failed"
                            Layout.fillWidth: true
                            Layout.topMargin: 2
                            spacing: 4
                            SymbolText { symbol: "exclamationmark.circle.fill"; size: 9; color: SettingsSupport.tint(card.systemRed, 0.8) }
                            Text { text: "Failed"; font.pixelSize: 9; color: SettingsSupport.tint(card.systemRed, 0.8) }
                            Item { Layout.fillWidth: true }
                            Text {
                                objectName: "tierRetry_" + cell.raw
                                text: "Retry"
                                color: AppTheme.red
                                font.pixelSize: 9
                                font.weight: Font.Medium
                                Accessible.role: Accessible.Button
                                Accessible.name: text
                                MouseArea { anchors.fill: parent; onClicked: card.model.startDownload(cell.raw) }
                            }
                        }
                        // Not cached: the download symbol and the size.
                        RowLayout {
                            objectName: "tierSize_" + cell.raw
                            visible: cell.status === "notCached"
                            Layout.topMargin: 2
                            spacing: 4
                            SymbolText { symbol: "arrow.down.circle"; size: 9; color: SettingsSupport.tint(AppTheme.textSecondary, 0.6) }
                            Text {
                                objectName: "tierSizeText_" + cell.raw
                                text: cell.modelData.size
                                font.pixelSize: 9
                                color: SettingsSupport.tint(AppTheme.textSecondary, 0.6)
                                textFormat: Text.PlainText
                            }
                        }
                    }
                }
            }
        }
        Text {
            objectName: "tierDescription"
            Layout.fillWidth: true
            text: card.model ? card.model.chosenDescription : ""
            color: AppTheme.textSecondary
            font.pixelSize: 11
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }

    // The download question.
    Dialog {
        id: alert
        objectName: "modelDownloadAlert"
        x: (card.width - width) / 2
        y: 16
        modal: true
        width: 360
        visible: card.model !== null && card.model.showDownloadAlert && card.model.pendingTier !== ""
        closePolicy: Popup.CloseOnEscape
        onRejected: if (card.model) card.model.cancelAlert()
        onClosed: if (card.model) card.model.showDownloadAlert = false
        background: Rectangle {
            radius: 12
            color: AppTheme.charcoal
            border.width: 1
            border.color: SettingsSupport.tint(AppTheme.borderSubtle, 0.8)
        }
        contentItem: ColumnLayout {
            spacing: 12
            Text {
                objectName: "modelDownloadAlertTitle"
                Layout.fillWidth: true
                text: "Model Not Downloaded"
                color: AppTheme.textPrimary
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "modelDownloadAlertMessage"
                Layout.fillWidth: true
                text: card.model ? card.model.alertMessage : ""
                color: AppTheme.textSecondary
                font.pixelSize: 13
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            CardButton {
                objectName: "alertDownloadNow"
                Layout.fillWidth: true
                label: "Download Now"
                prominent: true
                onClicked: card.model.downloadNow()
            }
            CardButton {
                objectName: "alertSelect"
                Layout.fillWidth: true
                label: "Select (download on first use)"
                onClicked: card.model.selectWithoutDownload()
            }
            CardButton {
                objectName: "alertCancel"
                Layout.fillWidth: true
                label: "Cancel"
                onClicked: card.model.cancelAlert()
            }
        }
    }
}
