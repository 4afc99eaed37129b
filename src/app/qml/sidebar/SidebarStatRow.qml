import QtQuick
import Vantorel

// One line of a statistics card: the label, and at the trailing edge the value, both as given.
Item {
    id: statRow
    objectName: "statRow_" + label
    property string label
    property string value
    width: parent ? parent.width : 200
    height: Math.max(labelText.implicitHeight, valueText.implicitHeight)
    Text {
        id: labelText
        text: statRow.label
        font.pixelSize: 13
        color: AppTheme.textSecondary
        textFormat: Text.PlainText
    }
    Text {
        id: valueText
        objectName: statRow.objectName + "_value"
        anchors.right: parent.right
        text: statRow.value
        font.pixelSize: 13
        font.weight: Font.Medium
        color: AppTheme.textPrimary
        textFormat: Text.PlainText
    }
}
