import QtQuick
import Vantorel

// A scene's checkbox: a thin rounded outline, and when selected the coral-to-red fill with a
// white checkmark. It has no action or animation of its own; the row provides both.
Item {
    id: box
    property bool isSelected: false
    implicitWidth: 20
    implicitHeight: 20
    // The row's 0.15 s ease-in-out on the selection reaches the fill and mark through this.
    property real fillOpacity: isSelected ? 1 : 0
    Behavior on fillOpacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

    Rectangle {
        anchors.fill: parent
        radius: 5
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.22)
    }
    GradientRect {
        objectName: "sceneCheckboxFill"
        anchors.fill: parent
        radius: 5
        opacity: box.fillOpacity
        visible: opacity > 0
        fill: SceneViews.checkboxGradient
    }
    SymbolText {
        anchors.centerIn: parent
        opacity: box.fillOpacity
        visible: opacity > 0
        symbol: "checkmark"
        size: 12
        font.bold: true
        color: "white"
    }
}
