import QtQuick
import Vantorel

// Clips that share tags with this one; a click asks for that clip.
DetailCardChrome {
    id: card
    objectName: "relatedVideosCard"
    property var videos: []
    property var images: []
    signal select(string clipId)
    outline: 0.5
    spacing: 16

    DetailCardTitle { text: qsTr("Related Videos") }
    Column {
        width: parent.width
        spacing: 12
        Repeater {
            model: card.videos
            RelatedVideoRow {
                required property var modelData
                required property int index
                objectName: "relatedRow_" + index
                width: parent.width
                name: modelData.name
                duration: modelData.duration
                image: index < card.images.length ? card.images[index] : undefined
                onTapped: card.select(modelData.clipId)
            }
        }
    }
}
