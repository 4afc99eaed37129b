import QtQuick
import Vantorel

// One folder row: indent by depth, the chevron (or its gap), then the label: the folder symbol,
// title, the shared badge and the clip count. A secondary click offers "Share…" only when
// sharing is on offer.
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
            id: label
            objectName: row.objectName + "_label"
            x: 28
            width: parent.width - 28
            height: parent.height
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                SymbolText {
                    width: 14
                    horizontalAlignment: Text.AlignHCenter
                    symbol: row.isSelected ? "folder.fill" : "folder"
                    size: 11
                    color: row.isSelected ? AppTheme.selectionAccent : AppTheme.textSecondary
                }
                Text {
                    objectName: row.objectName + "_title"
                    text: row.title
                    width: Math.min(implicitWidth, label.width - 14 - 10 - trailing.width - 8)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    font.weight: row.isSelected ? Font.Medium : Font.Normal
                    color: row.isSelected ? AppTheme.textPrimary : AppTheme.textTertiary
                    textFormat: Text.PlainText
                }
            }
            Row {
                id: trailing
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                Item {
                    objectName: row.objectName + "_shared"
                    visible: row.isShared
                    width: badge.implicitWidth + 4
                    height: badge.implicitHeight
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Shared"
                    SymbolText {
                        id: badge
                        symbol: "person.2.fill"
                        size: 9
                        color: AppTheme.amber
                    }
                    HoverHandler { id: badgeHover }
                    ToolTipText {
                        objectName: row.objectName + "_sharedTip"
                        text: "Shared with people"
                        shown: badgeHover.hovered
                    }
                }
                Text {
                    objectName: row.objectName + "_count"
                    text: String(row.assetCount)
                    font.pixelSize: 10
                    color: row.isSelected ? AppTheme.selectionAccent : AppTheme.textSecondary
                    textFormat: Text.PlainText
                }
            }
            TapHandler { onTapped: row.tapped() }
            ShareContextMenu {
                menuName: row.objectName + "_menu"
                canShare: row.canShare
                onShare: row.share()
            }
        }
    }
}
