import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// One folder row: indent by depth, the chevron (or its gap), the folder symbol, title, shared
// mark and clip count; a context menu with "Share…" only when sharing is offered.
Item {
    id: row
    objectName: "folderRow_" + folderId
    property string folderId
    property string title
    property int depth: 0
    property bool hasChildren: false
    property bool isExpanded: false
    property bool isSelected: false
    property bool isShared: false
    property int assetCount: 0
    property bool canShare: false
    signal tapped()
    signal toggleExpand()
    signal share()

    width: parent ? parent.width : 240
    height: 28

    Rectangle {
        id: plate
        x: row.depth * 12
        width: row.width - x
        height: parent.height
        radius: 6
        color: row.isSelected ? Qt.alpha(AppTheme.selectionAccent, 0.12) : "transparent"

        Item {
            id: chevron
            objectName: row.objectName + "_chevron"
            width: 28
            height: 28
            visible: row.hasChildren
            SymbolText {
                anchors.centerIn: parent
                symbol: row.isExpanded ? "chevron.down" : "chevron.right"
                size: 10
                font.weight: Font.DemiBold
                color: row.isSelected ? Qt.alpha(AppTheme.selectionAccent, 0.7) : AppTheme.textTertiary
            }
            TapHandler { onTapped: row.toggleExpand() }
        }

        Item {
            objectName: row.objectName + "_label"
            x: 28
            width: parent.width - 28
            height: parent.height
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                SymbolText {
                    width: 14
                    symbol: row.isSelected ? "folder.fill" : "folder"
                    size: 11
                    color: row.isSelected ? AppTheme.selectionAccent : AppTheme.textTertiary
                }
                Text {
                    text: row.title
                    width: Math.min(implicitWidth, plate.width - 28 - 14 - 60)
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    font.weight: row.isSelected ? Font.Medium : Font.Normal
                    color: row.isSelected ? AppTheme.textPrimary : Qt.rgba(0.5, 0.5, 0.5, 1)
                }
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                SymbolText {
                    objectName: row.objectName + "_shared"
                    visible: row.isShared
                    symbol: "person.2.fill"
                    size: 9
                    color: AppTheme.amber
                    Accessible.name: "Shared"
                }
                Text {
                    text: row.assetCount
                    font.pixelSize: 10
                    color: row.isSelected ? AppTheme.selectionAccent : AppTheme.textTertiary
                }
            }
            TapHandler { onTapped: row.tapped() }
            TapHandler {
                acceptedButtons: Qt.RightButton
                enabled: row.canShare
                onTapped: shareMenu.popup()
            }
        }
    }

    Menu {
        id: shareMenu
        objectName: row.objectName + "_menu"
        MenuItem {
            text: "Share…"
            onTriggered: row.share()
        }
    }
}
