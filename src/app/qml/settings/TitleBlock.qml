import QtQuick
import QtQuick.Layouts
import Vantorel

// A row's title over its description.
ColumnLayout {
    property string title
    property string description
    // The description wraps onto as many lines as it needs unless the row keeps it to one.
    property bool wrapDescription: true

    spacing: 4
    Text {
        objectName: "rowTitle"
        Layout.fillWidth: true
        text: parent.title
        color: AppTheme.textPrimary
        font.pixelSize: 15
        font.weight: Font.Medium
        textFormat: Text.PlainText
    }
    Text {
        objectName: "rowDescription"
        Layout.fillWidth: true
        text: parent.description
        color: AppTheme.textSecondary
        font.pixelSize: 13
        wrapMode: parent.wrapDescription ? Text.Wrap : Text.NoWrap
        textFormat: Text.PlainText
    }
}
