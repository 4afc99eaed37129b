import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The settings page: the selected section's header and cards in a scroll view, and, in About,
// the version line. `model` is the page's SettingsViewModel; the section is the application
// state's.
Item {
    id: page
    objectName: "settingsView"
    property var model: null
    // The cloud sync card's model (the page model's unless given) and the folder chooser of its
    // originals row; the card is left out without a model.
    property var cloudSync: model && model.cloudSync ? model.cloudSync : null
    property var folderChooser: defaultChooser

    FolderDialogChooser { id: defaultChooser }
    readonly property string section: appState ? appState.settingsSection : "account"

    ScrollView {
        id: scroll
        anchors.fill: parent
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        contentWidth: availableWidth
        contentHeight: column.implicitHeight + 64

        ColumnLayout {
            id: column
            x: 32
            y: 32
            width: Math.min(780, scroll.availableWidth) - 64
            spacing: 24

            ColumnLayout {
                objectName: "settingsSectionHeader"
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                spacing: 6
                Text {
                    objectName: "settingsSectionTitle"
                    Layout.fillWidth: true
                    text: SettingsSupport.sectionTitle(page.section)
                    color: AppTheme.textPrimary
                    font.pixelSize: 28
                    font.bold: true
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "settingsSectionSubtitle"
                    Layout.fillWidth: true
                    text: SettingsSupport.sectionSubtitle(page.section)
                    color: AppTheme.textSecondary
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }

            // --- account
            GlassmorphicCard {
                visible: page.section === "account"
                Layout.fillWidth: true
                contentItem: AccountCard { authManager: page.model ? page.model.authManager : null }
            }

            // --- processing
            Loader {
                Layout.fillWidth: true
                active: page.section === "processing"
                visible: active
                sourceComponent: ModelQualityCard {
                    model: ModelQualityCardModel { settings: page.model }
                }
            }
            Loader {
                Layout.fillWidth: true
                active: page.section === "processing"
                visible: active
                sourceComponent: GeneralSettingsCard {
                    frameIntervalSeconds: page.model ? page.model.frameIntervalSeconds : null
                }
            }
            Loader {
                Layout.fillWidth: true
                active: page.section === "processing" && page.model !== null
                visible: active
                sourceComponent: CreatorProfileCard { model: page.model.creatorProfile }
            }

            // --- library
            Loader {
                Layout.fillWidth: true
                active: page.section === "library"
                visible: active
                sourceComponent: SearchModeCard {
                    model: SearchModeCardModel { settings: page.model }
                }
            }
            Loader {
                Layout.fillWidth: true
                active: page.section === "library"
                visible: active
                sourceComponent: ScanFiltersCard {
                    excludedFolderNames: page.model ? page.model.excludedFolderNames : null
                    excludedFilePatterns: page.model ? page.model.excludedFilePatterns : null
                    minFileSizeMB: page.model ? page.model.minFileSizeMB : null
                    defaultFolderNames: "Proxy, Proxies, Cache, Backup, Archive"
                    defaultFilePatterns: "_proxy, _lowres, _offline"
                }
            }
            Loader {
                Layout.fillWidth: true
                active: page.section === "library"
                visible: active
                sourceComponent: DatabaseManagementCard { model: page.model }
            }

            // --- export
            Loader {
                Layout.fillWidth: true
                active: page.section === "export"
                visible: active
                sourceComponent: ExportSettingsCard {
                    settings: page.model
                    chooser: page.folderChooser
                }
            }

            // --- cloudSync
            Loader {
                Layout.fillWidth: true
                active: page.section === "cloudSync" && page.cloudSync !== null
                visible: active
                sourceComponent: CloudSyncCard {
                    model: page.cloudSync
                    chooser: page.folderChooser
                }
            }

            // --- developer
            Loader {
                Layout.fillWidth: true
                active: page.section === "developer"
                visible: active
                sourceComponent: CatalogMaintenanceCard {
                    model: DeveloperMaintenanceModel { settings: page.model }
                }
            }

            // --- about
            Loader {
                Layout.fillWidth: true
                active: page.section === "about" && page.model !== null && page.model.hasUpdater
                visible: active
                sourceComponent: UpdatesSettingsCard { model: page.model }
            }
            Text {
                objectName: "settingsVersionLine"
                visible: page.section === "about"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: page.model ? page.model.versionLine : ""
                color: SettingsSupport.tint(AppTheme.textSecondary, 0.7)
                font.pixelSize: 13
                textFormat: Text.PlainText
            }

            Item { Layout.preferredHeight: 8 }
        }
    }
}
