import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The list of settings sections, laid over the sidebar while the settings page is open. A row
// selects its section (the menu stays open); Back asks the host to close the menu.
Item {
    id: menu
    objectName: "settingsSectionMenu"
    // The selected section's raw value: the application state's, as the page shows it.
    property string selected: appState ? appState.settingsSection : "account"
    property var glassTint: null
    signal closeRequested()

    function choose(raw) {
        if (appState) appState.settingsSection = raw
    }

    SectionMenuBackground {
        anchors.fill: parent
        tint: menu.glassTint
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 34
            Layout.bottomMargin: 14
            spacing: 0
            SymbolText {
                Layout.preferredWidth: 22
                symbol: "gearshape.fill"
                size: 16
                color: AppTheme.coral
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                Layout.leftMargin: 12
                text: "Settings"
                color: AppTheme.textPrimary
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            Rectangle {
                objectName: "settingsMenuBack"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                radius: 8
                color: AppTheme.surfaceFill
                Accessible.role: Accessible.Button
                Accessible.name: "Back"
                SymbolText {
                    anchors.centerIn: parent
                    symbol: "chevron.left"
                    size: 14
                    color: AppTheme.textSecondary
                }
                TapHandler { onTapped: menu.closeRequested() }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: AppTheme.borderSubtle
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            contentWidth: availableWidth

            Column {
                width: parent.width
                padding: 12
                spacing: 4

                Repeater {
                    model: SettingsSupport.menuSections
                    delegate: GradientRect {
                        id: rowItem
                        required property var modelData
                        readonly property bool isSelected: modelData.raw === menu.selected
                        objectName: "settingsMenuRow_" + modelData.raw
                        width: parent.width - 24
                        height: rowLayout.implicitHeight + 20
                        radius: 8
                        fill: isSelected ? AppTheme.selectionGradient : AppTheme.clear
                        stroke: isSelected ? SettingsSupport.tint(AppTheme.red, 0.3) : AppTheme.clear
                        strokeWidth: 1
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.title

                        RowLayout {
                            id: rowLayout
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            spacing: 12
                            SymbolText {
                                Layout.preferredWidth: 22
                                horizontalAlignment: Text.AlignHCenter
                                symbol: rowItem.modelData.symbol
                                size: 15
                                font.weight: Font.Medium
                                color: rowItem.isSelected ? AppTheme.textPrimary : AppTheme.textSecondary
                            }
                            Text {
                                objectName: "settingsMenuRowTitle"
                                text: rowItem.modelData.title
                                font.pixelSize: 14
                                font.weight: rowItem.isSelected ? Font.DemiBold : Font.Normal
                                color: rowItem.isSelected ? AppTheme.textPrimary : AppTheme.textSecondary
                                textFormat: Text.PlainText
                            }
                            Item { Layout.fillWidth: true }
                        }
                        TapHandler { onTapped: menu.choose(rowItem.modelData.raw) }
                    }
                }
            }
        }
    }
}
