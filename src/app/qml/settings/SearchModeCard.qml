import QtQuick
import QtQuick.Layouts
import Vantorel

// The vector search mode card: one tile per embedding mode. `model` is a SearchModeCardModel;
// while the card is on screen it passes backend and tier changes on to the page.
GlassmorphicCard {
    id: card
    objectName: "searchModeCard"
    property QtObject model: null

    Component.onCompleted: if (model) model.appear()
    Component.onDestruction: if (model) model.disappear()

    padding: 24
    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: "Vector Search Mode"
            color: AppTheme.textPrimary
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 16
            Repeater {
                model: card.model ? card.model.options : []
                delegate: Rectangle {
                    id: tile
                    required property var modelData
                    readonly property bool selected: card.model !== null && card.model.embeddingMode === modelData.id
                    objectName: "modeTile_" + modelData.id
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.fillHeight: true
                    implicitHeight: tileColumn.implicitHeight + 20
                    radius: 8
                    color: selected ? SettingsSupport.tint(AppTheme.red, 0.1) : "transparent"
                    border.width: 1
                    border.color: selected ? SettingsSupport.tint(AppTheme.red, 0.35) : SettingsSupport.tint(AppTheme.borderSubtle, 0.4)
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData.title
                    Accessible.checked: selected
                    TapHandler { onTapped: card.model.selectMode(tile.modelData.id) }
                    ColumnLayout {
                        id: tileColumn
                        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
                        spacing: 4
                        Text {
                            Layout.fillWidth: true
                            text: tile.modelData.title
                            color: tile.selected ? AppTheme.textPrimary : AppTheme.textSecondary
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            textFormat: Text.PlainText
                        }
                        Text {
                            Layout.fillWidth: true
                            text: tile.modelData.tagline
                            color: tile.selected ? AppTheme.red : SettingsSupport.tint(AppTheme.textSecondary, 0.7)
                            font.pixelSize: 11
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                        }
                    }
                }
            }
        }
    }
}
