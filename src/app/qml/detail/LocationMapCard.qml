import QtQuick
import Vantorel

// Where the clip was recorded: a drawn panel (no map tiles here) over 0.05 degrees around the
// spot, with a grid and the red pin in a white ring, and the coordinate text.
DetailCardChrome {
    id: card
    objectName: "locationMapCard"
    property real latitude: 0
    property real longitude: 0
    outline: 0.5
    spacing: 12

    Row {
        spacing: 8
        SymbolText {
            symbol: "mappin.circle.fill"
            size: 16
            color: Qt.rgba(AppTheme.red.r, AppTheme.red.g, AppTheme.red.b, 0.9)
            anchors.verticalCenter: parent.verticalCenter
        }
        DetailCardTitle { text: qsTr("Location") }
    }
    Rectangle {
        objectName: "locationPanel"
        width: parent.width
        height: 180
        radius: 10
        clip: true
        color: Qt.rgba(0.13, 0.15, 0.17, 1)
        enabled: false
        Canvas {
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d")
                ctx.clearRect(0, 0, width, height)
                ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.08)
                ctx.lineWidth = 1
                // Ten lines each way across the 0.05-degree span.
                for (let i = 1; i < 10; ++i) {
                    const x = Math.round(width * i / 10) + 0.5
                    const y = Math.round(height * i / 10) + 0.5
                    ctx.beginPath(); ctx.moveTo(x, 0); ctx.lineTo(x, height); ctx.stroke()
                    ctx.beginPath(); ctx.moveTo(0, y); ctx.lineTo(width, y); ctx.stroke()
                }
            }
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
        }
        Rectangle {
            objectName: "locationPin"
            anchors.centerIn: parent
            width: 14
            height: 14
            radius: 7
            color: AppTheme.red
            border.width: 2
            border.color: "white"
        }
    }
    Text {
        objectName: "locationText"
        text: DetailCards.coordinateText(card.latitude, card.longitude)
        font.family: "monospace"
        font.pixelSize: 11
        color: AppTheme.textSecondary
        textFormat: Text.PlainText
    }
}
