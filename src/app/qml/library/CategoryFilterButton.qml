import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The category filter: "Filter" in grey while all categories show, else the category's name on
// a red tint. Its list opens below it.
ChipButton {
    id: button
    objectName: "categoryFilterButton"
    // The raw value of the selected category; empty for all categories.
    property string selected
    signal choose(string category)
    readonly property bool showPopover: popover.opened
    readonly property var categories: ["A-Roll", "B-Roll", "Establishing", "Interview", "BehindTheScenes", "Miscellaneous"]

    symbol: selected === "" ? "line.3.horizontal.decrease.circle" : "line.3.horizontal.decrease.circle.fill"
    title: selected === "" ? "Filter" : selected
    labelColor: selected === "" ? AppTheme.textTertiary : AppTheme.textPrimary
    fill: selected === "" ? AppTheme.clear : AppTheme.chipFill
    outline: selected === "" ? AppTheme.chipBorderIdle : AppTheme.chipBorder
    onClicked: popover.opened ? popover.close() : popover.open()

    HeaderPopover {
        id: popover
        objectName: "categoryPopover"
        minimumWidth: 180
        PopoverRow {
            objectName: "categoryRow_all"
            width: 180
            title: "All Categories"
            matches: button.selected === ""
            onChosen: { button.choose(""); popover.close() }
        }
        Item {
            width: 180
            height: 9
            Rectangle { anchors.centerIn: parent; width: parent.width; height: 1; color: AppTheme.cardBorder }
        }
        Repeater {
            model: button.categories
            PopoverRow {
                required property string modelData
                objectName: "categoryRow_" + modelData
                width: 180
                title: modelData
                matches: button.selected === modelData
                onChosen: { button.choose(modelData); popover.close() }
            }
        }
    }
}
