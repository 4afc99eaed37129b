import QtQuick
import Vantorel

// One related clip: its thumbnail (or the placeholder) with a play badge, name and duration.
Rectangle {
    id: row
    property string name
    property string duration
    property var image: undefined
    property bool isHovered: false
    signal tapped()

    readonly property bool hasImage: image !== undefined && image !== null

    implicitHeight: 64 + 24
    radius: 8
    color: Qt.rgba(AppTheme.surfaceFill.r, AppTheme.surfaceFill.g, AppTheme.surfaceFill.b,
                   AppTheme.surfaceFill.a * (isHovered ? 0.7 : 0.45))

    Row {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Item {
            width: 96
            height: 64
            Rectangle {
                id: thumbFrame
                anchors.fill: parent
                radius: 10
                clip: true
                color: "transparent"
                GradientRect {
                    objectName: "relatedPlaceholder"
                    anchors.fill: parent
                    visible: !row.hasImage
                    radius: 10
                    fill: AppTheme.placeholderGradient
                }
                Loader {
                    anchors.fill: parent
                    active: row.hasImage
                    sourceComponent: FilmImage {
                        objectName: "relatedThumbnail"
                        backdrop: "transparent"
                        image: row.image
                    }
                }
            }
            Rectangle {
                anchors.centerIn: parent
                width: 34
                height: 34
                radius: 17
                color: Qt.rgba(0, 0, 0, 0.35)
                opacity: row.isHovered ? 1 : 0.85
                SymbolText {
                    anchors.centerIn: parent
                    symbol: "play.fill"
                    size: 18
                    color: Qt.rgba(1, 1, 1, row.isHovered ? 1 : 0.85)
                }
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            width: row.width - 96 - 12 - 24
            Text {
                width: parent.width
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                color: AppTheme.textPrimary
            }
            Row {
                spacing: 4
                SymbolText { symbol: "clock"; size: 11; color: AppTheme.textSecondary; anchors.verticalCenter: parent.verticalCenter }
                Text { text: row.duration; font.pixelSize: 11; color: AppTheme.textSecondary; textFormat: Text.PlainText }
            }
        }
    }
    HoverHandler { onHoveredChanged: row.isHovered = hovered }
    TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: row.tapped() }
}
