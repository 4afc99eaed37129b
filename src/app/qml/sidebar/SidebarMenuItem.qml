import QtQuick
import Vantorel

// One page entry of the sidebar: the page's symbol and title, the gliding highlight when
// active, dimmed and inert while disabled.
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
    readonly property bool isHovered: pointer.hovered && !isDisabled
    readonly property color tint: isActive ? AppTheme.textPrimary
                                           : (isDisabled ? Qt.rgba(1, 1, 1, 0.25) : AppTheme.textTertiary)

    width: parent ? parent.width : 248
    height: rowHeight

    Rectangle {
        id: hoverPlate
        anchors.fill: parent
        radius: 10
        color: Qt.rgba(1, 1, 1, 0.06)
        visible: entry.isHovered && !entry.isActive
    }

    Item {
        anchors.fill: parent
        x: entry.isHovered ? 4 : 0
        scale: entry.isHovered && !entry.isActive ? 1.02 : 1
        Behavior on x { SpringAnimation { spring: 4; damping: 0.7 } }
        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: 16 + (entry.isHovered ? 4 : 0)
            spacing: 12
            SymbolText {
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
            }
        }
    }

    HoverHandler { id: pointer; enabled: !entry.isDisabled }
    TapHandler { enabled: !entry.isDisabled; onTapped: entry.tapped() }
}
