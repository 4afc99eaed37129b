import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Vantorel

// The cross-device proxies half of the cloud sync card. `model` is a CrossDeviceProxiesModel;
// `chooser` the folder chooser of the originals row.
ColumnLayout {
    id: section
    objectName: "crossDeviceProxiesSection"
    property var model: null
    property var chooser: null
    readonly property bool on: model !== null && model.enabled
    readonly property string streamingNotice: model !== null ? model.streamingNotice : ""
    readonly property color captionColor: SettingsSupport.tint(AppTheme.textSecondary, 0.8)

    spacing: 10
    onChooserChanged: if (model && model.originals) model.originals.chooser = chooser
    Component.onCompleted: if (model && model.originals && chooser) model.originals.chooser = chooser

    component Segments: Row {
        id: segments
        property var labels: []
        property int current: -1
        property string prefix
        signal picked(int index)
        spacing: 0
        Repeater {
            model: segments.labels
            Rectangle {
                objectName: segments.prefix + index
                width: Math.max(56, label.implicitWidth + 20)
                height: 22
                radius: 5
                color: index === segments.current ? SettingsSupport.tint(AppTheme.red, 0.85)
                                                  : SettingsSupport.tint(AppTheme.gray30, 0.6)
                border.width: 1
                border.color: AppTheme.borderSubtle
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: modelData
                    color: AppTheme.textPrimary
                    font.pixelSize: 11
                    textFormat: Text.PlainText
                }
                TapHandler { onTapped: segments.picked(index) }
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: SettingsSupport.tint(AppTheme.white, 0.08)
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: "Cross-device proxies"
                color: AppTheme.textPrimary
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            Text {
                Layout.fillWidth: true
                text: "Store compressed HEVC copies in YOUR cloud-drive folder so clips play + cut on your other devices. Proxies are plain video files and include audio, location (GPS) and camera metadata."
                color: AppTheme.textSecondary
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }
        CustomToggle {
            objectName: "proxiesToggle"
            checked: section.on
            onToggled: value => { if (section.model) section.model.enabled = value }
        }
    }

    ColumnLayout {
        objectName: "proxiesOptions"
        visible: section.on
        Layout.fillWidth: true
        spacing: 10

        RowLayout {
            spacing: 12
            Text { text: "Resolution"; color: AppTheme.textSecondary; font.pixelSize: 12; Layout.preferredWidth: 80 }
            Segments {
                prefix: "resolutionSegment"
                labels: ["Original", "1080p", "720p", "480p"]
                current: section.model ? section.model.resolutionIndex : -1
                onPicked: index => section.model.resolutionIndex = index
            }
        }
        RowLayout {
            spacing: 12
            Text { text: "Quality"; color: AppTheme.textSecondary; font.pixelSize: 12; Layout.preferredWidth: 80 }
            Segments {
                prefix: "qualitySegment"
                labels: ["Low", "Medium", "High"]
                current: section.model ? section.model.qualityIndex : -1
                onPicked: index => section.model.qualityIndex = index
            }
        }
        RowLayout {
            spacing: 12
            Text { text: "Bitrate"; color: AppTheme.textSecondary; font.pixelSize: 12; Layout.preferredWidth: 80 }
            RowLayout {
                spacing: 8
                SettingsCheckBox {
                    objectName: "customBitrateBox"
                    Layout.fillWidth: false
                    title: "Custom"
                    checked: section.model !== null && section.model.customBitrate
                    onToggled: value => section.model.customBitrate = value
                }
                CardTextField {
                    objectName: "bitrateField"
                    visible: section.model !== null && section.model.customBitrate
                    Layout.preferredWidth: 56
                    font.pixelSize: 11
                    text: section.model ? section.model.bitrateText : ""
                    onEditingFinished: if (section.model) section.model.setBitrateText(text)
                }
                Text {
                    visible: section.model !== null && section.model.customBitrate
                    text: "Mbps"
                    color: AppTheme.textSecondary
                    font.pixelSize: 11
                }
            }
            Item { Layout.fillWidth: true }
        }
        Text {
            objectName: "customBitrateCaption"
            visible: section.model !== null && section.model.customBitrate
            Layout.fillWidth: true
            text: "Custom bitrate sets the file size — Resolution, Quality and grading affect the image, not the estimate."
            color: section.captionColor
            font.pixelSize: 10
            wrapMode: Text.Wrap
        }
        SettingsCheckBox {
            objectName: "gradingLatitudeBox"
            Layout.fillWidth: true
            title: "Preserve grading latitude (log / HDR, 10-bit)"
            caption: "Dolby Vision proxies keep the HDR10 base layer; dynamic metadata isn't carried."
            checked: section.model !== null && section.model.preserveGradingLatitude
            onToggled: value => section.model.preserveGradingLatitude = value
        }
        SettingsCheckBox {
            objectName: "encryptedStreamsBox"
            Layout.fillWidth: true
            enabled: section.streamingNotice === ""
            title: "Publish encrypted streams (Vantorel cloud)"
            caption: "Proxies are sealed end to end and stream to your other devices right away; they count against your account's cloud storage."
            checked: section.model !== null && section.model.hlsEnabled && section.streamingNotice === ""
            onToggled: value => section.model.hlsEnabled = value
        }
        Text {
            objectName: "streamingNotice"
            visible: section.streamingNotice !== ""
            Layout.fillWidth: true
            text: section.streamingNotice
            color: AppTheme.orange
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
        SettingsCheckBox {
            objectName: "icloudCopiesBox"
            Layout.fillWidth: true
            enabled: section.model !== null && section.model.hlsEnabled && section.streamingNotice === ""
            title: "Also keep proxy files in the cloud-drive folder (legacy)"
            caption: "Plain-video copies in your cloud drive's quota. Off = encrypted streams only; existing cloud-drive proxies stay readable."
            checked: section.model !== null && section.model.icloudProxyWrites
            onToggled: value => section.model.icloudProxyWrites = value
        }
        RowLayout {
            spacing: 6
            SymbolText { symbol: "internaldrive"; size: 11; color: AppTheme.textSecondary }
            Text {
                objectName: "proxyEstimateText"
                text: section.model ? section.model.estimateText : ""
                color: AppTheme.textSecondary
                font.pixelSize: 11
                textFormat: Text.PlainText
            }
        }
        Text {
            Layout.fillWidth: true
            text: "Transcodes run in the background on AC power, when cool, on an unmetered network."
            color: AppTheme.textSecondary
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
        RowLayout {
            spacing: 8
            SymbolText { symbol: "externaldrive.badge.icloud"; size: 11; color: AppTheme.textSecondary }
            Text { text: "Local proxy cache limit"; color: AppTheme.textSecondary; font.pixelSize: 11 }
            ProxyCacheLimitControl { model: section.model ? section.model.cacheLimit : null }
        }
        Text {
            Layout.fillWidth: true
            text: "Transcoding pauses when this much proxy data is waiting to upload, then resumes as the cloud drive frees space — keeps the on-disk footprint bounded on a big library."
            color: section.captionColor
            font.pixelSize: 10
            wrapMode: Text.Wrap
        }
        GrantOriginalsAccessRow {
            Layout.fillWidth: true
            model: section.model ? section.model.originals : null
        }
        ProxyPipelineStatusRow {
            Layout.fillWidth: true
            model: section.model ? section.model.status : null
        }
    }

    Popup {
        parent: T.Overlay.overlay
        anchors.centerIn: T.Overlay.overlay
        modal: true
        visible: section.model !== null && section.model.showDisableConfirm
        closePolicy: Popup.CloseOnEscape
        onClosed: if (section.model) section.model.showDisableConfirm = false
        padding: 24
        // Opaque: the card must not show through a sheet over it.
        background: Rectangle {
            radius: 14
            color: Qt.rgba(0.12, 0.11, 0.10, 1)
            border.width: 1
            border.color: AppTheme.borderSubtle
        }
        contentItem: ColumnLayout {
            objectName: "proxyDisableDialog"
            spacing: 12
            Text {
                text: "Turn off cross-device proxies?"
                color: AppTheme.textPrimary
                font.pixelSize: 15
                font.bold: true
            }
            Text {
                Layout.preferredWidth: 380
                text: "Deleting removes the compressed copies from your cloud-drive folder and tells your other devices they're gone. Originals are never touched."
                color: AppTheme.textSecondary
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            CardButton {
                objectName: "deleteProxiesButton"
                Layout.fillWidth: true
                label: "Turn off & delete proxies from the cloud drive"
                labelColor: SettingsSupport.tint(AppTheme.red, 0.95)
                onClicked: section.model.turnOffProxiesAndDelete()
            }
            CardButton {
                objectName: "keepProxiesButton"
                Layout.fillWidth: true
                label: "Turn off, keep proxies"
                onClicked: section.model.turnOffProxiesKeep()
            }
            CardButton {
                objectName: "cancelProxiesButton"
                Layout.fillWidth: true
                label: "Cancel"
                onClicked: section.model.showDisableConfirm = false
            }
        }
    }
}
