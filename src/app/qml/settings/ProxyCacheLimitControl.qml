import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The local proxy cache limit: a preset in gigabytes or "Custom" with its field. `model` is a
// ProxyCacheLimitControlModel; it decides, each time the control is shown, whether the stored
// value needs the custom field.
RowLayout {
    id: control
    objectName: "proxyCacheLimitControl"
    property var model: null
    readonly property var tags: model ? model.presetsGB.concat([-1]) : [-1]
    readonly property var labels: model ? model.presetsGB.map(g => g + " GB").concat(["Custom"]) : ["Custom"]
    readonly property int selected: model ? tags.indexOf(model.selectedTag) : -1

    spacing: 6
    // Each time the control comes into view.
    Component.onCompleted: if (model && visible) model.appear()
    onVisibleChanged: if (model && visible) model.appear()

    // A pop-up picker: the chosen entry, and the list over it while open.
    Rectangle {
        id: picker
        objectName: "cacheLimitPicker"
        Layout.preferredWidth: 110
        implicitHeight: 22
        radius: 5
        color: SettingsSupport.tint(AppTheme.gray30, 0.6)
        border.width: 1
        border.color: AppTheme.borderSubtle
        Text {
            objectName: "cacheLimitPickerLabel"
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            text: control.selected >= 0 ? control.labels[control.selected] : ""
            color: AppTheme.textPrimary
            font.pixelSize: 11
            textFormat: Text.PlainText
        }
        Text {
            anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            text: "▾"
            color: AppTheme.textSecondary
            font.pixelSize: 11
        }
        TapHandler { onTapped: list.open() }

        Popup {
            id: list
            y: picker.height + 2
            width: picker.width
            padding: 4
            background: Rectangle {
                radius: 6
                color: AppTheme.charcoal
                border.width: 1
                border.color: AppTheme.borderSubtle
            }
            contentItem: Column {
                Repeater {
                    model: control.labels
                    Rectangle {
                        objectName: "cacheLimitEntry" + index
                        width: list.availableWidth
                        height: 22
                        radius: 4
                        color: index === control.selected ? SettingsSupport.tint(AppTheme.red, 0.8) : AppTheme.clear
                        Text {
                            anchors { left: parent.left; leftMargin: 6; verticalCenter: parent.verticalCenter }
                            text: modelData
                            color: AppTheme.textPrimary
                            font.pixelSize: 11
                            textFormat: Text.PlainText
                        }
                        TapHandler {
                            onTapped: {
                                list.close()
                                if (control.model) control.model.select(control.tags[index])
                            }
                        }
                    }
                }
            }
        }
    }
    CardTextField {
        objectName: "cacheLimitField"
        visible: control.model !== null && control.model.isCustom
        Layout.preferredWidth: 52
        placeholderText: "GB"
        font.pixelSize: 11
        text: control.model ? control.model.customGB : ""
        onTextEdited: if (control.model) control.model.customGB = text
        onAccepted: if (control.model) control.model.commitCustom()
    }
    Text {
        visible: control.model !== null && control.model.isCustom
        text: "GB"
        color: AppTheme.textSecondary
        font.pixelSize: 11
    }
}
