import QtQuick
import Vantorel

// The clip's name, date and three actions; its duration, size and category; its tags in rows.
DetailCardChrome {
    id: card
    objectName: "videoInformationCard"
    property string name
    property string date
    property string duration
    property string size
    property string category
    property var tags: []
    property string url
    outline: 0.6
    spacing: 24

    readonly property color dim: Qt.rgba(AppTheme.textPrimary.r, AppTheme.textPrimary.g, AppTheme.textPrimary.b, 0.7)

    Item {
        width: parent.width
        height: Math.max(header.implicitHeight, buttons.implicitHeight)
        Column {
            id: header
            width: parent.width - buttons.width - 16
            spacing: 12
            Text {
                objectName: "detailClipName"
                width: parent.width
                text: card.name
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                color: AppTheme.textPrimary
                font.pixelSize: 28
                font.weight: Font.DemiBold
            }
            Row {
                spacing: 16
                Row {
                    spacing: 6
                    SymbolText { symbol: "calendar"; size: 13; color: card.dim; anchors.verticalCenter: parent.verticalCenter }
                    Text { objectName: "detailDate"; text: card.date; font.pixelSize: 13; color: card.dim; textFormat: Text.PlainText }
                }
            }
        }
        Row {
            id: buttons
            anchors.right: parent.right
            spacing: 8
            IconButton { objectName: "infoOpenButton"; icon: "play.fill"; onClicked: DetailCards.openClip(card.url) }
            IconButton { objectName: "infoShareButton"; icon: "square.and.arrow.up"; onClicked: DetailCards.shareClip(card.url) }
            IconButton { objectName: "infoRevealButton"; icon: "folder"; onClicked: DetailCards.revealClip(card.url) }
        }
    }

    Row {
        id: boxes
        width: parent.width
        spacing: 16
        readonly property real boxWidth: (width - 2 * spacing) / 3
        MetadataBox { width: boxes.boxWidth; icon: "clock"; label: qsTr("Duration"); value: card.duration }
        MetadataBox { width: boxes.boxWidth; icon: "internaldrive"; label: qsTr("File Size"); value: card.size }
        MetadataBox { width: boxes.boxWidth; icon: "tag"; label: qsTr("Category"); value: card.category; isSmallText: true }
    }

    Column {
        objectName: "detailTags"
        visible: card.tags.length > 0
        width: parent.width
        spacing: 12
        Row {
            spacing: 6
            SymbolText { symbol: "tag"; size: 13; color: card.dim; anchors.verticalCenter: parent.verticalCenter }
            Text { text: qsTr("Tags"); font.pixelSize: 13; color: card.dim }
        }
        FlowLayout {
            objectName: "detailTagFlow"
            width: parent.width
            height: implicitHeight
            spacing: 8
            Repeater {
                model: card.tags
                Rectangle {
                    required property string modelData
                    implicitWidth: chip.implicitWidth + 24
                    implicitHeight: chip.implicitHeight + 16
                    radius: 8
                    color: Qt.rgba(AppTheme.surfaceFill.r, AppTheme.surfaceFill.g, AppTheme.surfaceFill.b, AppTheme.surfaceFill.a * 0.5)
                    border.width: 1
                    border.color: Qt.rgba(AppTheme.cardBorder.r, AppTheme.cardBorder.g, AppTheme.cardBorder.b, AppTheme.cardBorder.a * 0.5)
                    Text {
                        id: chip
                        anchors.centerIn: parent
                        text: parent.modelData
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: Qt.rgba(AppTheme.textPrimary.r, AppTheme.textPrimary.g, AppTheme.textPrimary.b, 0.85)
                    }
                }
            }
        }
    }
}
