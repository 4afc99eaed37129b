import QtQuick
import Vantorel

// One clip of a shared collection: its poster (or the placeholder until the poster arrives),
// the duration badge and the title; a click plays it.
Item {
    id: card
    property var item: ({})
    signal play()

    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)

    implicitWidth: 210
    implicitHeight: picture.height + 6 + titleText.implicitHeight

    Item {
        id: picture
        width: card.width
        height: Math.round(card.width * 9 / 16)
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Qt.rgba(0.15, 0.15, 0.15, 0.6)
            opacity: 0.5
        }
        SceneCellPicture {
            objectName: "cardPoster"
            anchors.fill: parent
            visible: card.item.hasPoster === true
            image: card.item.poster ?? null
            leadingRadius: 10
            trailingRadius: 10
        }
        SymbolText {
            anchors.centerIn: parent
            visible: card.item.hasPoster !== true
            symbol: "play.rectangle"
            size: 24
            color: card.grey
        }
        Rectangle {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 6
            width: badge.implicitWidth + 12
            height: badge.implicitHeight + 4
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.55)
            Text {
                id: badge
                objectName: "cardDuration"
                anchors.centerIn: parent
                text: card.item.duration ?? ""
                color: "white"
                font.pixelSize: 10
                font.weight: Font.DemiBold
                font.family: "monospace"
                textFormat: Text.PlainText
            }
        }
    }
    Text {
        id: titleText
        objectName: "cardTitle"
        anchors.top: picture.bottom
        anchors.topMargin: 6
        width: card.width
        text: card.item.title ?? ""
        color: "white"
        font.pixelSize: 12
        font.weight: Font.Medium
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
    }
    TapHandler { onTapped: card.play() }
}
