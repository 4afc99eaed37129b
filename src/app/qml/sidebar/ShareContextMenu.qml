import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The share menu of a folder row: on a secondary click, one item "Share…" that runs `share`.
// Without sharing on offer there is no menu at all, not an empty one.
Item {
    id: holder
    property bool canShare: false
    property string menuName: "shareMenu"
    signal share()
    anchors.fill: parent

    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: holder.canShare
        onTapped: (point) => {
            menu.active = true
            menu.item.popup(holder, point.position)
        }
    }

    Loader {
        id: menu
        active: false
        sourceComponent: Menu {
            objectName: holder.menuName
            MenuItem {
                objectName: holder.menuName + "_share"
                text: "Share…"
                icon.name: "person.2.badge.plus"
                onTriggered: holder.share()
            }
        }
    }
    onCanShareChanged: if (!canShare) menu.active = false
}
