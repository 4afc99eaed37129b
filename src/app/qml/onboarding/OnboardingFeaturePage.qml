import QtQuick
import Vantorel

// The layout of the search, director and sync pages: the page's demonstration card (its one
// child) above the headline, the pair a little above the middle. The card is a picture here:
// assistive technology reads the headline alone.
Item {
    id: page
    property bool isActive: false
    property string title
    property string subtitle
    default property alias card: cardSlot.data

    StaggeredReveal { id: reveal; isActive: page.isActive; delay: 0 }
    // Rows and bubbles built since are hidden too.
    onIsActiveChanged: OnboardingRules.hideFromAccessibility(cardSlot)

    Column {
        id: content
        x: 48
        width: Math.max(0, page.width - 96)
        y: Math.max(0, (page.height - height) / 3)
        spacing: 32

        Item {
            id: cardSlot
            objectName: "demoCardSlot"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(520, content.width)
            height: childrenRect.height
            opacity: reveal.revealOpacity
            transform: Translate { y: reveal.offset }
            Component.onCompleted: OnboardingRules.hideFromAccessibility(cardSlot)
        }
        OnboardingHeadline {
            width: content.width
            title: page.title
            subtitle: page.subtitle
            isActive: page.isActive
        }
    }
}
