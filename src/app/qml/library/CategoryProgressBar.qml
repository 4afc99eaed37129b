import QtQuick
import Vantorel

// One entry of "Top Categories": the name, the clip count and a bar filled to the category's
// share, `fraction` already clamped to 0..1.
Column {
    id: bar
    objectName: "categoryBar_" + name
    property string name
    property int count: 0
    property real fraction: 0
    property var gradient
    spacing: 6

    Item {
        width: bar.width
        height: Math.max(label.implicitHeight, number.implicitHeight)
        Text {
            id: label
            text: bar.name
            font.pixelSize: 13
            color: Qt.rgba(1, 1, 1, 0.85)
            textFormat: Text.PlainText
        }
        Text {
            id: number
            anchors.right: parent.right
            text: String(bar.count)
            font.pixelSize: 13
            color: AppTheme.textSecondary
            textFormat: Text.PlainText
        }
    }
    Item {
        width: bar.width
        height: 8
        Rectangle {
            anchors.fill: parent
            radius: 4
            color: Qt.rgba(AppTheme.surfaceFill.r, AppTheme.surfaceFill.g, AppTheme.surfaceFill.b, AppTheme.surfaceFill.a * 0.6)
        }
        GradientRect {
            objectName: bar.objectName + "_fill"
            width: parent.width * bar.fraction
            height: 8
            radius: 4
            fill: bar.gradient
            visible: width > 0
        }
    }
}
