import QtQuick
import Vantorel

// A page whose demonstration is still to come: its headline alone, in its place.
Item {
    id: page
    property bool isActive: false
    property string title
    property string subtitle

    OnboardingHeadline {
        objectName: "placeholderHeadline"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 48
        anchors.rightMargin: 48
        y: Math.max(0, (page.height - height) / 3)
        title: page.title
        subtitle: page.subtitle
        isActive: page.isActive
    }
}
