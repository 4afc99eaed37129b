import QtQuick
import Vantorel

// One line of the tree page: a folder (chevron, folder symbol, name and clip count) or a clip
// (thumbnail or placeholder, file name, summary and the duration, size and date texts),
// indented 20 points a level. A click opens or closes a folder with children once the
// double-click interval has passed; a double click opens a clip. `rows` is the TreeRowModel.
Item {
    id: line
    objectName: "treeRow_" + nodeId
    required property string nodeId
    required property string name
    required property int depth
    required property bool isClip
    required property bool hasChildren
    required property bool isExpanded
    required property string countText
    required property string summary
    required property string durationText
    required property string sizeText
    required property string dateText
    required property var thumbnail
    property var rows: null
    readonly property bool isHovered: pointer.containsMouse

    function at(c, f) { return Qt.rgba(c.r, c.g, c.b, c.a * f) }

    width: ListView.view ? ListView.view.width : 600
    height: content.implicitHeight + 16

    // The hover highlight covers the indentation; 8 points of padding lie outside it.
    Rectangle {
        objectName: line.objectName + "_highlight"
        x: 8
        width: parent.width - 16
        height: parent.height
        radius: 8
        color: line.isHovered ? line.at(AppTheme.surfaceFill, 0.6) : "transparent"
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }

    MouseArea {
        id: pointer
        objectName: line.objectName + "_area"
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        onClicked: if (line.rows) line.rows.click(line.nodeId)
        onDoubleClicked: if (line.rows) line.rows.doubleClick(line.nodeId)
    }

    Row {
        id: content
        x: 8 + line.depth * 20 + 16
        y: 8
        width: line.width - x - 8 - 16
        spacing: 10

        // Disclosure column.
        Item {
            width: 16
            height: Math.max(16, content.height)
            SymbolText {
                id: chevron
                objectName: line.objectName + "_chevron"
                visible: line.hasChildren
                anchors.centerIn: parent
                width: 16
                height: 16
                horizontalAlignment: Text.AlignHCenter
                symbol: "chevron.right"
                size: 14
                font.weight: Font.DemiBold
                color: AppTheme.textSecondary
                rotation: line.isExpanded ? 90 : 0
                Behavior on rotation { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (line.rows) line.rows.toggle(line.nodeId)
                }
            }
        }

        // Icon column.
        Item {
            width: line.isClip ? 42 : folderIcon.implicitWidth
            height: Math.max(line.isClip ? 26 : folderIcon.implicitHeight, content.height)
            SymbolText {
                id: folderIcon
                visible: !line.isClip
                anchors.verticalCenter: parent.verticalCenter
                symbol: line.isExpanded ? "folder.fill" : "folder"
                size: 16
                color: line.isExpanded ? AppTheme.red : AppTheme.textSecondary
            }
            TreeThumbnailItem {
                id: thumbnailItem
                objectName: line.objectName + "_thumbnail"
                visible: line.isClip && hasImage
                anchors.verticalCenter: parent.verticalCenter
                width: 42
                height: 26
                radius: 6
                image: line.thumbnail
                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.12)
                }
            }
            SymbolText {
                objectName: line.objectName + "_placeholder"
                visible: line.isClip && !thumbnailItem.hasImage
                anchors.centerIn: parent
                width: 42
                height: 26
                horizontalAlignment: Text.AlignHCenter
                symbol: "video.fill"
                size: 16
                color: AppTheme.amber
            }
        }

        // Text column.
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - 16 - 10 - (line.isClip ? 42 : folderIcon.implicitWidth) - 10
            spacing: 4
            Row {
                spacing: 8
                width: parent.width
                Text {
                    objectName: line.objectName + "_name"
                    text: line.name
                    width: Math.min(implicitWidth, parent.width - (count.visible ? count.implicitWidth + 8 : 0))
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: line.isClip ? 13 : 14
                    font.weight: line.isClip ? Font.Normal : Font.DemiBold
                    color: AppTheme.textPrimary
                    textFormat: Text.PlainText
                }
                Text {
                    id: count
                    objectName: line.objectName + "_count"
                    visible: !line.isClip
                    anchors.verticalCenter: parent.verticalCenter
                    text: line.countText
                    font.pixelSize: 11
                    color: AppTheme.textSecondary
                    textFormat: Text.PlainText
                }
            }
            Text {
                objectName: line.objectName + "_summary"
                visible: line.isClip && line.summary.length > 0
                width: parent.width
                text: line.summary
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 11
                color: AppTheme.textSecondary
                textFormat: Text.PlainText
            }
            Row {
                objectName: line.objectName + "_metadata"
                visible: line.isClip
                spacing: 10
                Text { text: line.durationText; font.pixelSize: 10; color: AppTheme.textSecondary; textFormat: Text.PlainText }
                Text { text: line.sizeText; font.pixelSize: 10; color: AppTheme.textSecondary; textFormat: Text.PlainText }
                Text { text: line.dateText; font.pixelSize: 10; color: AppTheme.textSecondary; textFormat: Text.PlainText }
            }
        }
    }
}
