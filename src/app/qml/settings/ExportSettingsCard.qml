import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// How scene cuts are encoded, and where the director's cuts go. The six values are the page's
// bindings; the card's model cleans the long-edge field and keeps the shown folder path.
GlassmorphicCard {
    id: card
    objectName: "exportSettingsCard"
    property var settings: null   // the page model, for its bindings
    property var chooser: null    // the folder chooser (open(prompt, message, start), chosen, cancelled)
    property alias model: cardModel

    ExportSettingsCardModel {
        id: cardModel
        exportCodec: card.settings ? card.settings.exportCodec : null
        exportBitrateKbps: card.settings ? card.settings.exportBitrateKbps : null
        exportResolution: card.settings ? card.settings.exportResolution : null
        exportCustomMaxDimension: card.settings ? card.settings.exportCustomMaxDimension : null
        exportIncludeAudio: card.settings ? card.settings.exportIncludeAudio : null
        sceneExportFolderBookmark: card.settings ? card.settings.sceneExportFolderBookmark : null
    }

    // The folder is resolved again each time the card comes on screen.
    Component.onCompleted: cardModel.refreshFolder()
    onVisibleChanged: if (visible) cardModel.refreshFolder()

    readonly property string codec: cardModel.exportCodec ? cardModel.exportCodec.value : "h264"
    readonly property string resolution: cardModel.exportResolution ? cardModel.exportResolution.value : "original"

    Connections {
        target: card.chooser
        // Only the card's own request takes the answer; the page's chooser serves other cards too.
        enabled: card.awaitingFolder
        function onChosen(folders) {
            card.awaitingFolder = false
            if (folders.length > 0) cardModel.chooseFolder(folders[0])
        }
        function onCancelled() { card.awaitingFolder = false }
    }
    property bool awaitingFolder: false

    padding: 24
    contentItem: ColumnLayout {
        spacing: 16
        CardHeader {
            Layout.fillWidth: true
            symbol: "square.and.arrow.up"
            title: "Scene Export"
            subtitle: "Codec and quality settings for exported scene clips."
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12

            // --- codec
            RowSurface {
                Layout.fillWidth: true
                contentItem: ColumnLayout {
                    spacing: 8
                    TitleBlock {
                        Layout.fillWidth: true
                        title: "Codec"
                        description: "Output format for exported scene clips."
                    }
                    // A menu of the listed codecs; a stored value that is not listed (AV1
                    // without its encoder) shows no entry.
                    Rectangle {
                        id: codecPicker
                        objectName: "codecPicker"
                        readonly property var current: {
                            const entries = cardModel.codecEntries
                            for (let i = 0; i < entries.length; ++i)
                                if (entries[i].raw === card.codec) return entries[i]
                            return null
                        }
                        readonly property string currentText: current ? current.label : ""
                        readonly property int count: cardModel.codecEntries.length
                        Layout.fillWidth: true
                        implicitHeight: 30
                        radius: 6
                        color: SettingsSupport.tint(AppTheme.gray15, 0.9)
                        border.width: 1
                        border.color: codecMenu.visible ? SettingsSupport.tint(AppTheme.red, 0.7) : AppTheme.borderSubtle
                        Accessible.role: Accessible.ComboBox
                        Accessible.name: "Codec"
                        Text {
                            anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                            text: codecPicker.currentText
                            color: AppTheme.textPrimary
                            font.pixelSize: 13
                            textFormat: Text.PlainText
                        }
                        SymbolText {
                            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                            symbol: "chevron.down"
                            size: 14
                            color: AppTheme.textSecondary
                        }
                        TapHandler { onTapped: codecMenu.open() }
                        Popup {
                            id: codecMenu
                            objectName: "codecMenu"
                            y: codecPicker.height + 4
                            width: codecPicker.width
                            padding: 4
                            background: Rectangle {
                                radius: 8
                                color: AppTheme.gray15
                                border.width: 1
                                border.color: AppTheme.borderSubtle
                            }
                            contentItem: Column {
                                Repeater {
                                    model: cardModel.codecEntries
                                    delegate: Rectangle {
                                        required property var modelData
                                        objectName: "codec_" + modelData.raw
                                        width: codecMenu.availableWidth
                                        height: 28
                                        radius: 5
                                        color: hover.hovered ? SettingsSupport.tint(AppTheme.red, 0.25) : "transparent"
                                        Accessible.role: Accessible.MenuItem
                                        Accessible.name: modelData.label
                                        Text {
                                            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                                            text: (card.codec === modelData.raw ? "✓ " : "   ") + modelData.label
                                            color: AppTheme.textPrimary
                                            font.pixelSize: 13
                                            textFormat: Text.PlainText
                                        }
                                        HoverHandler { id: hover }
                                        TapHandler {
                                            onTapped: {
                                                if (cardModel.exportCodec) cardModel.exportCodec.value = modelData.raw
                                                codecMenu.close()
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // --- bitrate
            SettingSliderRow {
                id: bitrateRow
                objectName: "bitrateRow"
                Layout.fillWidth: true
                title: "Target bitrate"
                description: cardModel.bitrateDescription
                value: cardModel.exportBitrateKbps
                from: 5000
                to: 200000
                step: 5000
                enabled: !cardModel.isProRes
                opacity: cardModel.isProRes ? 0.38 : 1
                // Re-evaluated when the codec changes, as the label reads the model.
                formatter: function(v) { return cardModel.isProRes ? "Auto (ProRes)" : cardModel.bitrateLabel(v) }
            }

            // --- resolution
            RowSurface {
                Layout.fillWidth: true
                contentItem: ColumnLayout {
                    spacing: 10
                    Text {
                        text: "Resolution"
                        color: AppTheme.textPrimary
                        font.pixelSize: 15
                        font.weight: Font.Medium
                    }
                    Row {
                        objectName: "resolutionPicker"
                        Layout.fillWidth: true
                        spacing: 0
                        Accessible.name: "Resolution"
                        Repeater {
                            model: cardModel.resolutionEntries
                            delegate: Rectangle {
                                required property var modelData
                                required property int index
                                readonly property bool selected: card.resolution === modelData.raw
                                objectName: "resolution_" + modelData.raw
                                width: (parent.width) / 4
                                height: 28
                                radius: 6
                                color: selected ? SettingsSupport.tint(AppTheme.red, 0.35)
                                                : SettingsSupport.tint(AppTheme.gray15, 0.9)
                                border.width: 1
                                border.color: AppTheme.borderSubtle
                                Accessible.role: Accessible.RadioButton
                                Accessible.name: modelData.label
                                Accessible.checked: selected
                                Text {
                                    anchors.centerIn: parent
                                    text: modelData.label
                                    color: AppTheme.textPrimary
                                    font.pixelSize: 12
                                    font.weight: parent.selected ? Font.DemiBold : Font.Normal
                                    textFormat: Text.PlainText
                                }
                                TapHandler {
                                    onTapped: if (cardModel.exportResolution) cardModel.exportResolution.value = modelData.raw
                                }
                            }
                        }
                    }
                    RowLayout {
                        id: longEdgeRow
                        objectName: "longEdgeRow"
                        spacing: 8
                        // Fades in while moving down from the top edge, and out the same way.
                        readonly property bool shown: card.resolution === "custom"
                        visible: opacity > 0
                        opacity: shown ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
                        transform: Translate {
                            y: longEdgeRow.shown ? 0 : -8
                            Behavior on y { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
                        }
                        onShownChanged: if (shown) cardModel.fillCustomDimensionText()
                        Component.onCompleted: if (shown) cardModel.fillCustomDimensionText()
                        Text {
                            text: "Long edge (px):"
                            color: AppTheme.textSecondary
                            font.pixelSize: 13
                        }
                        CardTextField {
                            id: longEdgeField
                            objectName: "longEdgeField"
                            Layout.preferredWidth: 90
                            placeholderText: "e.g. 2160"
                            // Not bound: the field shows what the model keeps, set on each
                            // change, so an edit never cuts the field off from a later fill.
                            Component.onCompleted: text = cardModel.customDimensionText
                            onTextEdited: cardModel.customDimensionText = text
                            Connections {
                                target: cardModel
                                function onCustomDimensionTextChanged() {
                                    if (longEdgeField.text !== cardModel.customDimensionText)
                                        longEdgeField.text = cardModel.customDimensionText
                                }
                            }
                        }
                        Text {
                            text: "px"
                            color: AppTheme.textSecondary
                            font.pixelSize: 13
                        }
                    }
                }
            }

            // --- audio
            SettingToggleRow {
                objectName: "includeAudioRow"
                Layout.fillWidth: true
                title: "Include audio"
                description: "When disabled, the exported clip will have no audio track."
                isOn: cardModel.exportIncludeAudio
            }

            // --- folder
            RowSurface {
                Layout.fillWidth: true
                contentItem: ColumnLayout {
                    spacing: 8
                    TitleBlock {
                        Layout.fillWidth: true
                        title: "Scene cuts folder"
                        description: "Exported scene cuts from Director beat sheets are organized here as <folder>/<clip>/<description>_<timecode>."
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Text {
                            objectName: "sceneCutsFolderPath"
                            Layout.fillWidth: true
                            text: cardModel.resolvedFolderPath !== "" ? cardModel.resolvedFolderPath : "Not set"
                            color: cardModel.resolvedFolderPath !== "" ? AppTheme.textSecondary
                                                                       : SettingsSupport.tint(AppTheme.textSecondary, 0.6)
                            font.pixelSize: 12
                            font.family: "monospace"
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            textFormat: Text.PlainText
                        }
                        CardButton {
                            objectName: "chooseSceneCutsFolder"
                            label: "Choose…"
                            labelSize: 12
                            onClicked: {
                                if (!card.chooser) return
                                card.awaitingFolder = true
                                card.chooser.open("Select", "Choose folder for exported scene cuts",
                                                  cardModel.resolvedFolderPath)
                            }
                        }
                        CardButton {
                            objectName: "clearSceneCutsFolder"
                            visible: cardModel.resolvedFolderPath !== ""
                            link: true
                            label: "Clear"
                            labelSize: 12
                            labelColor: AppTheme.textSecondary
                            onClicked: cardModel.clearFolder()
                        }
                    }
                }
            }
        }

        // --- notice
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            SymbolText {
                Layout.alignment: Qt.AlignTop
                symbol: "info.circle"
                size: 14
                color: SettingsSupport.tint(AppTheme.red, 0.8)
            }
            Text {
                objectName: "exportNotice"
                Layout.fillWidth: true
                text: cardModel.noticeText
                color: AppTheme.textSecondary
                font.pixelSize: 12
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
        }
    }
}
