import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// A number setting on a slider that does not step by itself: the slider shows the stored value
// clamped into the range, and a move is written through the stepping binding (rounded to the
// grid, written, read back, clamped, written). The label formats the value as stored.
RowSurface {
    id: row
    property string title
    property string description
    property var value: null  // a binding: an object with `value`
    property real from: 0
    property real to: 1
    property real step: 1
    property var formatter: function(v) { return String(v) }
    readonly property real storedValue: row.value ? Number(row.value.value) : 0
    readonly property alias slider: slider

    // The slider's write, also for hosts that drive the row without a pointer. The slider is
    // then put back on the stored value, also when the write left that value as it was.
    function moveTo(position) {
        if (row.value) SettingsSupport.writeStepped(row.value, position, row.from, row.to, row.step)
        slider.value = Qt.binding(function() { return SettingsSupport.clamp(row.storedValue, row.from, row.to) })
    }

    contentItem: ColumnLayout {
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            TitleBlock {
                Layout.fillWidth: true
                title: row.title
                description: row.description
            }
            Text {
                objectName: "sliderValueLabel"
                text: row.formatter(row.storedValue)
                color: SettingsSupport.tint(AppTheme.textPrimary, 0.8)
                font.pixelSize: 13
                font.weight: Font.DemiBold
                textFormat: Text.PlainText
            }
        }
        Slider {
            id: slider
            objectName: "settingSlider"
            Layout.fillWidth: true
            from: row.from
            to: row.to
            stepSize: 0
            value: SettingsSupport.clamp(row.storedValue, row.from, row.to)
            onMoved: row.moveTo(value)

            background: Item {
                x: slider.leftPadding
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                implicitWidth: 200
                implicitHeight: 4
                width: slider.availableWidth
                height: implicitHeight
                Rectangle {
                    anchors.fill: parent
                    radius: 2
                    color: AppTheme.gray30
                }
                Rectangle {
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: AppTheme.red
                }
            }
            handle: Rectangle {
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                implicitWidth: 18
                implicitHeight: 18
                radius: 9
                color: slider.pressed ? AppTheme.gray80 : AppTheme.white
                border.color: SettingsSupport.tint(AppTheme.black, 0.2)
            }
        }
    }
}
