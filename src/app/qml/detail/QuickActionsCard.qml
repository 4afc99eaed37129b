import QtQuick
import Vantorel

// Open in the default player, show in the file manager, share (the file goes to the clipboard
// and the button reads "Copied" for a moment) and, when offered, share to a collection.
DetailCardChrome {
    id: card
    objectName: "quickActionsCard"
    property string url
    property bool canShareToCollection: false
    property bool copied: false
    signal shareToCollection()
    outline: 0.5
    spacing: 16

    Timer { id: copiedTimer; interval: DetailCards.copiedMilliseconds(); onTriggered: card.copied = false }

    DetailCardTitle { text: qsTr("Quick Actions") }
    Column {
        width: parent.width
        spacing: 8
        Repeater {
            model: DetailCards.quickActions(card.canShareToCollection)
            ActionButton {
                required property var modelData
                objectName: "quickAction_" + modelData.action
                width: parent.width
                icon: modelData.icon
                text: modelData.action === "share" && card.copied ? "Copied" : modelData.text
                isPrimary: modelData.primary
                onClicked: {
                    switch (modelData.action) {
                    case "open": DetailCards.openClip(card.url); break
                    case "reveal": DetailCards.revealClip(card.url); break
                    case "share":
                        if (DetailCards.shareClip(card.url)) { card.copied = true; copiedTimer.restart() }
                        break
                    case "collection": card.shareToCollection(); break
                    }
                }
            }
        }
    }
}
