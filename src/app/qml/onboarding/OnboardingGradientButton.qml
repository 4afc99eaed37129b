import QtQuick
import Vantorel

// The introduction's call to action: the title on the accent gradient, 48 points high and as
// wide as the caller makes it; the whole rounded rectangle takes the click.
Item {
    id: button
    property string title
    // The button's action.
    signal clicked()

    implicitHeight: 48
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: button.clicked()

    // The coral shadow, 4 points down, softened over 8 points by two widening layers.
    Repeater {
        model: 3
        Rectangle {
            required property int index
            x: -index * 3
            y: 4 - index * 3
            width: button.width + index * 6
            height: button.height + index * 6
            radius: 12 + index * 3
            color: Qt.rgba(AppTheme.coral.r, AppTheme.coral.g, AppTheme.coral.b, 0.2 / (index + 1.5))
        }
    }
    GradientRect {
        anchors.fill: parent
        radius: 12
        fill: AppTheme.accentGradient
    }
    Text {
        objectName: button.objectName + "Title"
        anchors.centerIn: parent
        text: button.title
        textFormat: Text.PlainText
        font.pixelSize: 16
        font.weight: Font.DemiBold
        color: "white"
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
