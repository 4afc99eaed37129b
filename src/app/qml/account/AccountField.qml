import QtQuick
import Vantorel

// A one-line input of the account views on its rounded fill. `edited` reports what the person
// typed; setting `text` from outside replaces the field's content (it empties a used password).
Rectangle {
    id: box
    property string text
    property string placeholder: ""
    property bool secret: false
    readonly property alias input: input
    signal edited(string value)

    radius: 8
    color: Qt.rgba(AppTheme.controlFill.r, AppTheme.controlFill.g, AppTheme.controlFill.b, AppTheme.controlFill.a * 0.5)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.18)
    implicitHeight: input.implicitHeight + 18

    onTextChanged: if (input.text !== text) input.text = text

    TextInput {
        id: input
        objectName: box.objectName + "Input"
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 9
        anchors.bottomMargin: 9
        font.pixelSize: 13
        color: AppTheme.textPrimary
        selectionColor: AppTheme.selectionBorder
        echoMode: box.secret ? TextInput.Password : TextInput.Normal
        clip: true
        text: box.text
        onTextEdited: box.edited(text)

        Text {
            anchors.fill: parent
            visible: input.text.length === 0 && box.placeholder !== ""
            text: box.placeholder
            color: AppTheme.textQuaternary
            font: input.font
            textFormat: Text.PlainText
        }
    }
}
