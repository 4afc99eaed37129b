import QtQuick
import Vantorel

// One page entry of the sidebar: the page's symbol and title. Under the pointer it moves 4
// points to the right and, unless active, grows to 1.02 over a faint plate; disabled it is
// dimmed and takes no pointer at all. The active entry's highlight belongs to the sidebar,
// which slides one highlight between its entries. No haptic click: this desktop has none.
Item {
    id: entry
    objectName: "sidebarEntry_" + viewType
    property string viewType
    property bool isActive: false
    property bool isDisabled: false
    property real rowHeight: 46
    signal tapped()

    readonly property var titles: ({
        "scanner": "Folder Scanner", "descriptions": "Library", "search": "Director",
        "shared": "Shared", "tree": "Tree Navigator", "settings": "Settings"
    })
    readonly property var symbols: ({
        "scanner": "folder.badge.questionmark", "descriptions": "doc.text", "search": "film.fill",
        "shared": "person.2.fill", "tree": "network", "settings": "gearshape.fill"
    })
    // Pointer enter and leave are ignored while disabled: the flag keeps its value.
    property bool isHovered: false
    readonly property bool hoverActs: isHovered && !isDisabled
    readonly property color tint: isActive ? AppTheme.textPrimary
                                           : (isDisabled ? Qt.rgba(1, 1, 1, 0.25) : AppTheme.textSecondary)

    width: parent ? parent.width : 248
    height: rowHeight
    activeFocusOnTab: !isDisabled

    Item {
        id: body
        objectName: entry.objectName + "_body"
        width: entry.width
        height: entry.height
        x: entry.hoverActs ? 4 : 0
        scale: entry.hoverActs && !entry.isActive ? 1.02 : 1
        Behavior on x { SpringAnimation { spring: 5; damping: 0.4 } }
        Behavior on scale { SpringAnimation { spring: 5; damping: 0.4 } }

        Rectangle {
            objectName: entry.objectName + "_hoverPlate"
            anchors.fill: parent
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.06)
            visible: entry.hoverActs && !entry.isActive
        }

        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            spacing: 12
            SymbolText {
                objectName: entry.objectName + "_icon"
                width: 20
                horizontalAlignment: Text.AlignHCenter
                symbol: entry.symbols[entry.viewType] ?? ""
                size: 18
                font.weight: Font.Medium
                color: entry.tint
            }
            Text {
                objectName: entry.objectName + "_title"
                text: entry.titles[entry.viewType] ?? ""
                font.pixelSize: 14
                font.weight: Font.Medium
                color: entry.tint
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
            }
        }

        ThemeFocusRing {
            cornerRadius: 10
            isFocused: entry.activeFocus
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        enabled: !entry.isDisabled
        hoverEnabled: true
        onEntered: entry.isHovered = true
        onExited: entry.isHovered = false
        onClicked: entry.tapped()
    }
    Keys.onSpacePressed: if (!entry.isDisabled) entry.tapped()
    Keys.onReturnPressed: if (!entry.isDisabled) entry.tapped()
}
