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

    spacing: 6
    Component.onCompleted: if (model) model.appear()

    ComboBox {
        id: picker
        objectName: "cacheLimitPicker"
        Layout.preferredWidth: 110
        font.pixelSize: 11
        model: control.model ? control.model.presetsGB.map(g => g + " GB").concat(["Custom"]) : ["Custom"]
        currentIndex: control.model ? control.tags.indexOf(control.model.selectedTag) : -1
        onActivated: index => {
            if (control.model) control.model.select(control.tags[index])
            // The model may refuse or keep the old choice: show what it holds.
            currentIndex = Qt.binding(() => control.model ? control.tags.indexOf(control.model.selectedTag) : -1)
        }
    }
    TextField {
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
