import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The exclusion rules every scan applies before any analysis. Edits are stored as typed; the
// card parses nothing.
GlassmorphicCard {
    id: card
    objectName: "scanFiltersCard"
    property var excludedFolderNames: null   // bindings
    property var excludedFilePatterns: null
    property var minFileSizeMB: null
    property string defaultFolderNames
    property string defaultFilePatterns

    function resetToDefaults() {
        card.excludedFolderNames.value = card.defaultFolderNames
        card.excludedFilePatterns.value = card.defaultFilePatterns
        card.minFileSizeMB.value = 0
    }

    padding: 24
    contentItem: ColumnLayout {
        spacing: 16
        CardHeader {
            Layout.fillWidth: true
            symbol: "line.3.horizontal.decrease.circle"
            title: "Scan Filters"
            subtitle: "Control which files and folders are included when scanning."
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12
            SettingTextFieldRow {
                objectName: "excludedFolderNamesRow"
                Layout.fillWidth: true
                title: "Excluded folder names"
                description: "Comma-separated folder names to skip entirely during scanning."
                placeholder: "e.g. Proxy, Archive"
                text: card.excludedFolderNames
            }
            SettingTextFieldRow {
                objectName: "excludedFilePatternsRow"
                Layout.fillWidth: true
                title: "Filename patterns to skip"
                description: "Comma-separated substrings. Files containing any pattern are excluded."
                placeholder: "e.g. _proxy, _lowres"
                text: card.excludedFilePatterns
            }
            SettingSliderRow {
                objectName: "minFileSizeRow"
                Layout.fillWidth: true
                title: "Minimum file size"
                description: "Skip files smaller than this threshold. Set to 0 to disable."
                value: card.minFileSizeMB
                from: 0
                to: 500
                step: 50
                formatter: function(v) { return SettingsSupport.minimumFileSizeLabel(v) }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            SymbolText {
                Layout.alignment: Qt.AlignTop
                symbol: "info.circle"
                size: 16
                color: SettingsSupport.tint(AppTheme.red, 0.9)
            }
            Text {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: "Filters are applied every time you scan a folder, before AI analysis begins."
                color: AppTheme.textSecondary
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "resetFiltersButton"
                Layout.alignment: Qt.AlignTop
                text: "Reset to defaults"
                color: AppTheme.red
                font.pixelSize: 12
                Accessible.role: Accessible.Button
                Accessible.name: text
                TapHandler { onTapped: card.resetToDefaults() }
            }
        }
    }
}
