import QtQuick
import Vantorel

// A button of the cloud sync card: plain (the glass fill), prominent (the accent gradient) or a
// bare link. Disabled buttons fade and ignore taps.
Item {
    id: button
    property string label
    property bool prominent: false
    property bool link: false
    property color labelColor: AppTheme.textPrimary
    property int labelSize: 13
    signal clicked()

    implicitWidth: link ? text.implicitWidth : text.implicitWidth + 28
    implicitHeight: link ? text.implicitHeight : text.implicitHeight + 14
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: label

    GradientRect {
        anchors.fill: parent
        visible: !button.link
        radius: 8
        fill: button.prominent ? AppTheme.accentGradient : AppTheme.panelGradientStrong
        stroke: AppTheme.borderSubtle
        strokeWidth: button.prominent ? 0 : 1
    }
    Text {
        id: text
        objectName: button.objectName + "Label"
        anchors.centerIn: parent
        text: button.label
        color: button.labelColor
        font.pixelSize: button.labelSize
        font.weight: button.prominent ? Font.DemiBold : Font.Normal
        textFormat: Text.PlainText
    }
    TapHandler {
        enabled: button.enabled
        onTapped: button.clicked()
    }
}
