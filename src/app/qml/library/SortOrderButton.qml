import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The grid's sort order, always on the red tint; its list of the six orders opens below it.
ChipButton {
    id: button
    objectName: "sortOrderButton"
    property string selected
    signal choose(string order)
    readonly property bool showPopover: popover.opened
    readonly property var orders: ["Date: Newest", "Date: Oldest", "Duration: Longest", "Duration: Shortest", "Name: A \u2192 Z", "Name: Z \u2192 A"]

    symbol: "arrow.up.arrow.down"
    title: selected
    onClicked: popover.opened ? popover.close() : popover.open()

    HeaderPopover {
        id: popover
        objectName: "sortPopover"
        minimumWidth: 200
        Repeater {
            model: button.orders
            PopoverRow {
                required property string modelData
                required property int index
                objectName: "sortRow_" + index
                width: 200
                title: modelData
                matches: button.selected === modelData
                onChosen: { button.choose(modelData); popover.close() }
            }
        }
    }
}
