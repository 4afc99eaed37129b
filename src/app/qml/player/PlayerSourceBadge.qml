import QtQuick
import Vantorel

// The badge naming a stream or proxy source: symbol and text on a dark capsule outlined in the
// badge's colour, with its help text while hovered. `info` is the chain's {symbol, text,
// outline, help}; nothing shows for an empty one.
Item {
    id: root
    property var info: ({})
    readonly property bool shown: info !== undefined && info.text !== undefined
    visible: shown
    width: capsule.width + 20
    height: capsule.height + 20

    Rectangle {
        id: capsule
        objectName: "sourceBadgeCapsule"
        x: 10
        y: 10
        width: row.implicitWidth + 16
        height: row.implicitHeight + 8
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.7)
        border.width: 1
        border.color: {
            const c = root.shown ? AppTheme[root.info.outline] : "transparent"
            return Qt.rgba(c.r, c.g, c.b, 0.6)
        }
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 4
            SymbolText {
                anchors.verticalCenter: parent.verticalCenter
                symbol: root.shown ? root.info.symbol : ""
                size: 10
                font.weight: Font.DemiBold
                color: "white"
            }
            Text {
                objectName: "sourceBadgeText"
                anchors.verticalCenter: parent.verticalCenter
                text: root.shown ? root.info.text : ""
                font.pixelSize: 10
                font.weight: Font.DemiBold
                color: "white"
                textFormat: Text.PlainText
            }
        }
        HoverHandler { id: badgeHover }
        ToolTipText {
            objectName: "sourceBadgeHelp"
            shown: badgeHover.hovered
            text: root.shown ? root.info.help : ""
        }
    }
}
