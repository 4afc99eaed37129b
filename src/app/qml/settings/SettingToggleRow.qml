import QtQuick
import QtQuick.Layouts
import Vantorel

// A switch setting: title block, space, the switch; `isOn` is a binding (an object with `value`).
RowSurface {
    id: row
    property string title
    property string description
    property var isOn: null

    contentItem: RowLayout {
        TitleBlock {
            Layout.fillWidth: true
            title: row.title
            description: row.description
            wrapDescription: false
        }
        CustomToggle {
            objectName: "settingToggle"
            checked: row.isOn ? row.isOn.value === true : false
            onToggled: (on) => { if (row.isOn) row.isOn.value = on }
        }
    }
}
