import QtQuick
import Vantorel

// Nine rows of seated viewers, 30 in the back row down to 6 in the front, each row larger.
Item {
    id: root
    objectName: "theaterAudience"
    property var audienceAnimations: []

    readonly property var rows: [
        { count: 30, first: 0, scale: 0.55 }, { count: 27, first: 30, scale: 0.6 },
        { count: 24, first: 57, scale: 0.65 }, { count: 21, first: 81, scale: 0.7 },
        { count: 18, first: 102, scale: 0.75 }, { count: 15, first: 120, scale: 0.8 },
        { count: 12, first: 135, scale: 0.85 }, { count: 9, first: 147, scale: 0.9 },
        { count: 6, first: 156, scale: 0.95 }
    ]

    implicitWidth: seats.implicitWidth + 64
    implicitHeight: seats.implicitHeight
    width: implicitWidth
    height: implicitHeight

    Column {
        id: seats
        x: 32
        spacing: 2
        Repeater {
            model: root.rows
            delegate: Row {
                id: row
                required property var modelData
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 2
                Repeater {
                    model: row.modelData.count
                    delegate: AudienceMember {
                        required property int index
                        delay: root.audienceAnimations[row.modelData.first + index] ?? 0
                        scale_: row.modelData.scale
                    }
                }
            }
        }
    }
}
