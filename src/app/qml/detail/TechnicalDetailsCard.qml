import QtQuick
import Vantorel

// Six of the clip's technical texts in three rows of two.
DetailCardChrome {
    id: card
    objectName: "technicalDetailsCard"
    property var details: ({})
    outline: 0.6
    spacing: 16

    DetailCardTitle { text: qsTr("Technical Details") }
    Column {
        width: parent.width
        spacing: 20
        Repeater {
            model: [["Resolution", "resolution", "Frame Rate", "frameRate"],
                    ["Codec", "codec", "Camera", "cameraModel"],
                    ["Audio", "audio", "File Path", "filePath"]]
            Row {
                required property var modelData
                width: parent.width
                spacing: 32
                TechnicalDetailItem {
                    width: (parent.width - parent.spacing) / 2
                    label: parent.modelData[0]
                    value: card.details[parent.modelData[1]] || ""
                }
                TechnicalDetailItem {
                    width: (parent.width - parent.spacing) / 2
                    label: parent.modelData[2]
                    value: card.details[parent.modelData[3]] || ""
                }
            }
        }
    }
}
