import QtQuick
import Vantorel

// A plain one-line text field of the sharing views on a rounded dark fill with a faint outline;
// the placeholder shows while it is empty.
Rectangle {
    id: field
    property alias text: input.text
    property string placeholder: ""
    property real fontSize: 12
    property real fieldRadius: 8
    property real horizontalInset: 12
    property real verticalInset: 8
    property alias input: input
    signal edited(string text)

    implicitWidth: 200
    implicitHeight: input.implicitHeight + 2 * verticalInset
    radius: fieldRadius
    color: Qt.rgba(0.15, 0.15, 0.15, 1)
    border.color: Qt.rgba(1, 1, 1, 0.18)
    border.width: 1

    TextInput {
        id: input
        objectName: field.objectName + "Input"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: field.horizontalInset
        anchors.rightMargin: field.horizontalInset
        color: "white"
        font.pixelSize: field.fontSize
        clip: true
        selectByMouse: true
        onTextEdited: field.edited(text)
    }
    Text {
        anchors.fill: input
        visible: input.text.length === 0
        text: field.placeholder
        color: Qt.rgba(1, 1, 1, 0.35)
        font.pixelSize: field.fontSize
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
    }
}
