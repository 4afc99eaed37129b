import QtQuick
import Vantorel

// "On this computer": only clips whose original file is here. Red label and fainter border when on.
ChipButton {
    id: button
    objectName: "localOnlyButton"
    property bool isOn: false
    signal toggle(bool on)
    symbol: isOn ? "internaldrive.fill" : "internaldrive"
    title: "On this computer"
    labelColor: isOn ? AppTheme.selectionAccent : AppTheme.textPrimary
    fill: AppTheme.chipFill
    outline: isOn ? Qt.alpha(AppTheme.selectionAccent, 0.6) : AppTheme.chipBorder
    Behavior on labelColor { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
    help: "Show only clips whose original video is on this computer"
    onClicked: toggle(!isOn)
}
