import QtQuick
import QtQuick.Layouts
import Vantorel

// A labelled engine choice: the title over the subtitle, and the engine pill at the trailing end.
RowSurface {
    id: row
    objectName: "modelPickerRow"
    property string title
    property string subtitle
    property string selection: "local:medium"  // a ModelChoice code
    property string recommended: "medium"
    signal select(string choice)
    readonly property alias pill: pill

    contentItem: RowLayout {
        spacing: 12
        TitleBlock {
            Layout.fillWidth: true
            title: row.title
            description: row.subtitle
        }
        Item { Layout.minimumWidth: 8; Layout.fillWidth: false }
        ModelMenuPill {
            id: pill
            selection: row.selection
            recommended: row.recommended
            onSelect: (choice) => row.select(choice)
        }
    }
}
