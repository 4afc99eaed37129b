import QtQuick
import Vantorel

// A multi-line editor in which Shift+Return (or Shift+Enter on the keypad) submits and Return
// breaks the line. The key filter runs ahead of the editor's own handling, input method
// composition included, so a submit never inserts a line break, with or without a handler.
Item {
    id: root
    property string text
    signal submit()

    implicitWidth: 480
    implicitHeight: Math.max(40, editor.contentHeight + 22)

    TextEdit {
        id: editor
        objectName: "shiftEnterEditor"
        anchors.fill: parent
        leftPadding: 6
        rightPadding: 6
        topPadding: 11
        bottomPadding: 11
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        selectByMouse: true
        font.pixelSize: 13
        color: AppTheme.white
        focus: true
        text: root.text
        onTextChanged: if (root.text !== text) root.text = text

        Keys.priority: Keys.BeforeItem
        Keys.onPressed: (event) => {
            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                    && (event.modifiers & Qt.ShiftModifier)) {
                event.accepted = true
                root.submit()
            }
        }
    }
}
