import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The engine pill: the current choice with its icon; a click opens the menu of the cloud model
// and the three on-device tiers. A pick only reports the entry; the host passes the new
// `selection` back.
Control {
    id: pill
    objectName: "modelMenuPill"
    property string selection: "local:medium"  // a ModelChoice code
    property string recommended: "medium"      // a tier
    signal select(string choice)
    // The menu, for hosts and tests.
    readonly property alias menu: menu
    readonly property var entries: ModelChoices.entries(selection, recommended)

    padding: 0
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    Layout.minimumWidth: implicitWidth
    readonly property string accessibleName: "Model"
    readonly property string accessibleValue: ModelChoices.accessibilityValue(selection)
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: accessibleName
    Accessible.description: accessibleValue

    background: Rectangle {
        radius: 8
        color: SettingsSupport.tint(AppTheme.charcoal, 0.6)
        border.width: 1
        border.color: SettingsSupport.tint(AppTheme.borderSubtle, 0.6)
    }
    contentItem: RowLayout {
        spacing: 6
        SymbolText {
            objectName: "pillIcon"
            symbol: ModelChoices.pillSymbol(pill.selection)
            size: 11
            color: ModelChoices.isCloud(pill.selection) ? AppTheme.red : AppTheme.textSecondary
        }
        Text {
            objectName: "pillName"
            text: ModelChoices.pillName(pill.selection)
            color: AppTheme.textPrimary
            font.pixelSize: 13
            font.weight: Font.Medium
            textFormat: Text.PlainText
        }
        SymbolText {
            symbol: "chevron.up.chevron.down"
            size: 9
            color: AppTheme.textSecondary
        }
    }
    TapHandler { onTapped: menu.open() }

    component SectionTitle: MenuItem {
        id: sectionTitle
        enabled: false
        implicitHeight: 28
        contentItem: Text {
            text: sectionTitle.text
            color: AppTheme.textSecondary
            font.pixelSize: 11
            font.weight: Font.DemiBold
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
        }
        background: Item {}
    }
    component Entry: MenuItem {
        id: entry
        property int position
        readonly property var row: pill.entries[position]
        objectName: "modelMenuEntry_" + position
        text: row.label
        Accessible.name: row.label
        // The entry's symbol as the font glyph before its label.
        contentItem: RowLayout {
            spacing: 8
            opacity: entry.enabled ? 1 : 0.4
            SymbolText {
                objectName: "entryIcon"
                symbol: entry.row.symbol
                Layout.preferredWidth: 16
                horizontalAlignment: Text.AlignHCenter
                size: 12
                color: AppTheme.textSecondary
            }
            Text {
                Layout.fillWidth: true
                text: entry.row.label
                color: AppTheme.textPrimary
                font.pixelSize: 13
                textFormat: Text.PlainText
            }
        }
        background: Rectangle {
            color: entry.highlighted ? SettingsSupport.tint(AppTheme.red, 0.18) : "transparent"
            radius: 6
        }
        onTriggered: pill.select(row.code)
    }

    Menu {
        id: menu
        objectName: "modelMenu"
        x: pill.width - width
        y: pill.height + 4
        width: 470
        padding: 6
        background: Rectangle {
            radius: 8
            color: AppTheme.charcoal
            border.width: 1
            border.color: SettingsSupport.tint(AppTheme.borderSubtle, 0.8)
        }
        SectionTitle { objectName: "modelMenuSection_0"; text: "Cloud" }
        Entry { position: 0; enabled: ModelChoices.cloudNotice === "" }
        MenuItem {
            objectName: "modelMenuCloudNotice"
            visible: ModelChoices.cloudNotice !== ""
            height: visible ? implicitHeight : 0
            enabled: false
            contentItem: Text {
                text: ModelChoices.cloudNotice
                color: AppTheme.orange
                font.pixelSize: 11
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            background: Item {}
        }
        MenuSeparator {
            contentItem: Rectangle { implicitHeight: 1; color: SettingsSupport.tint(AppTheme.borderSubtle, 0.6) }
        }
        SectionTitle { objectName: "modelMenuSection_1"; text: "On-device \u00B7 Free" }
        Entry { position: 1 }
        Entry { position: 2 }
        Entry { position: 3 }
    }
}
