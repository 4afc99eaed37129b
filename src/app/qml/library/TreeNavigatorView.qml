import QtQuick
import QtQuick.Controls.Basic
import Vantorel

// The tree page: "AI Tree Navigator" over the "Content Tree" card (the library's folder tree,
// rows built only as they scroll into view) and a 300-point column with the "AI Organization"
// figures and the "Top Categories" bars. `navigator` is the page's TreeNavigatorModel.
Item {
    id: page
    objectName: "treeNavigatorView"
    property var navigator: null

    function at(c, f) { return Qt.rgba(c.r, c.g, c.b, c.a * f) }

    Column {
        id: body
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        Column {
            id: titleHeader
            spacing: 6
            Text {
                text: "AI Tree Navigator"
                font.pixelSize: 32
                font.weight: Font.DemiBold
                color: AppTheme.textPrimary
            }
            Text {
                text: "Intelligent hierarchical organization based on content analysis."
                font.pixelSize: 13
                color: AppTheme.textTertiary
            }
        }

        Row {
            width: body.width
            height: body.height - titleHeader.height - body.spacing
            spacing: 18

            // The "Content Tree" card takes what the side panel leaves.
            Item {
                id: treeCard
                objectName: "treeCard"
                width: parent.width - sidePanel.width - parent.spacing
                height: parent.height

                Rectangle { anchors.fill: parent; color: Qt.rgba(1, 1, 1, 0.02) }
                Rectangle {
                    anchors.fill: parent
                    radius: 16
                    color: page.at(AppTheme.surfaceFill, 0.35)
                    border.width: 1
                    border.color: page.at(AppTheme.cardBorder, 0.6)
                }

                Item {
                    id: treeCardHeader
                    width: parent.width
                    height: headerRow.height + 36
                    Row {
                        id: headerRow
                        x: 20
                        y: 18
                        spacing: 8
                        SymbolText {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "network"
                            size: 18
                            color: AppTheme.red
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Content Tree"
                            font.pixelSize: 18
                            font.weight: Font.DemiBold
                            color: AppTheme.textPrimary
                        }
                    }
                    Text {
                        objectName: "treeCount"
                        anchors.right: parent.right
                        anchors.rightMargin: 20
                        anchors.verticalCenter: headerRow.verticalCenter
                        text: page.navigator ? page.navigator.countText : "0 videos organized"
                        font.pixelSize: 13
                        color: AppTheme.textSecondary
                        textFormat: Text.PlainText
                    }
                }
                Rectangle {
                    id: divider
                    anchors.top: treeCardHeader.bottom
                    width: parent.width
                    height: 1
                    color: page.at(AppTheme.cardBorder, 0.6)
                }
                ListView {
                    id: treeList
                    objectName: "treeList"
                    anchors.top: divider.bottom
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 16
                    width: parent.width
                    clip: true
                    topMargin: 10
                    bottomMargin: 10
                    spacing: 4
                    boundsBehavior: Flickable.StopAtBounds
                    model: page.navigator ? page.navigator.rows : null
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                    delegate: TreeRowView { rows: page.navigator ? page.navigator.rows : null }
                    add: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120; easing.type: Easing.OutQuad } }
                    remove: Transition { NumberAnimation { property: "opacity"; to: 0; duration: 120; easing.type: Easing.OutQuad } }
                    displaced: Transition { NumberAnimation { property: "y"; duration: 120; easing.type: Easing.OutQuad } }
                }
            }

            Column {
                id: sidePanel
                objectName: "treeSidePanel"
                width: 300
                spacing: 18

                Item {
                    id: organizationCard
                    objectName: "organizationCard"
                    width: parent.width
                    height: organization.implicitHeight + 40
                    Rectangle {
                        anchors.fill: parent
                        radius: 16
                        color: page.at(AppTheme.surfaceFill, 0.35)
                        border.width: 1
                        border.color: page.at(AppTheme.cardBorder, 0.6)
                    }
                    Column {
                        id: organization
                        x: 20
                        y: 20
                        width: parent.width - 40
                        spacing: 14
                        Text {
                            text: "AI Organization"
                            font.pixelSize: 18
                            font.weight: Font.DemiBold
                            color: AppTheme.textPrimary
                        }
                        Text {
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: "The tree structure is automatically generated by analyzing video descriptions and grouping similar content."
                            font.pixelSize: 13
                            color: AppTheme.textSecondary
                        }
                        Column {
                            width: parent.width
                            spacing: 10
                            Repeater {
                                model: [
                                    ["statCategories", "Categories", page.navigator ? String(page.navigator.categories) : "0"],
                                    ["statSubcategories", "Subcategories", page.navigator ? String(page.navigator.subcategories) : "0"],
                                    ["statAvgDepth", "Avg. Depth", (page.navigator ? String(page.navigator.avgDepth) : "0") + " levels"]
                                ]
                                Item {
                                    required property var modelData
                                    objectName: modelData[0]
                                    property string value: modelData[2]
                                    width: parent.width
                                    height: valueText.implicitHeight
                                    Text {
                                        text: modelData[1]
                                        font.pixelSize: 13
                                        color: AppTheme.textSecondary
                                        textFormat: Text.PlainText
                                    }
                                    Text {
                                        id: valueText
                                        anchors.right: parent.right
                                        text: modelData[2]
                                        font.pixelSize: 13
                                        font.weight: Font.DemiBold
                                        color: AppTheme.textPrimary
                                        textFormat: Text.PlainText
                                    }
                                }
                            }
                        }
                    }
                }

                Item {
                    id: topCategoriesCard
                    objectName: "topCategoriesCard"
                    width: parent.width
                    height: topColumn.implicitHeight + 40
                    GradientRect {
                        anchors.fill: parent
                        radius: 16
                        fill: AppTheme.accentWashGradient
                        stroke: page.at(AppTheme.cardBorder, 0.5)
                        strokeWidth: 1
                    }
                    Column {
                        id: topColumn
                        x: 20
                        y: 20
                        width: parent.width - 40
                        spacing: 12
                        Text {
                            text: "Top Categories"
                            font.pixelSize: 18
                            font.weight: Font.DemiBold
                            color: AppTheme.textPrimary
                        }
                        Column {
                            width: parent.width
                            spacing: 14
                            Repeater {
                                model: page.navigator ? page.navigator.topCategories : []
                                CategoryProgressBar {
                                    required property var modelData
                                    width: parent.width
                                    name: modelData.name
                                    count: modelData.count
                                    fraction: modelData.fraction
                                    gradient: modelData.gradient
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
