import QtQuick
import Vantorel

// A text button of the sharing views: quiet by default, filled with the accent when prominent;
// a disabled one is dimmed and takes no clicks.
Rectangle {
    id: button
    property string text: ""
    property bool prominent: false
    property bool busy: false
    property real fontSize: 12
    property real labelHeight: 28
    signal clicked()

    implicitWidth: row.implicitWidth + 20
    implicitHeight: labelHeight
    radius: 6
    opacity: enabled ? 1 : 0.45
    color: prominent ? "#fa4245" : Qt.rgba(1, 1, 1, hover.hovered ? 0.14 : 0.09)
    border.color: prominent ? "transparent" : Qt.rgba(1, 1, 1, 0.18)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        BusyIndicatorDot { visible: button.busy; anchors.verticalCenter: parent.verticalCenter }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            color: "white"
            font.pixelSize: button.fontSize
            font.weight: button.prominent ? Font.DemiBold : Font.Normal
            textFormat: Text.PlainText
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: button.clicked() }
}
