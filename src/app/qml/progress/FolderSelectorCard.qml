import QtQuick
import Qt5Compat.GraphicalEffects
import Vantorel

// The scanner page's card while nothing runs: it names the chosen folder and offers "Browse
// Folders", or "Change Folder" and "Start Analysis". It only reads `selectedFolder`; its buttons
// call the owner's actions. Under the heading, the last run's outcome when there is one.
Item {
    id: root
    objectName: "folderSelectorCard"

    property string selectedFolder
    signal startScan()
    signal browse()
    property string outcomeMessage
    property bool outcomeIsFailure: false

    readonly property var shown: FolderPaths.displayPath(selectedFolder)

    implicitWidth: 640
    implicitHeight: row.implicitHeight + 64

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Qt.rgba(0.2, 0.2, 0.2, 0.3)
    }
    GradientRect {
        anchors.fill: parent
        radius: 16
        fill: AppTheme.placeholderGradient
        stroke: AppTheme.cardBorder
        strokeWidth: 1
    }

    Row {
        id: row
        x: 32
        y: 32
        width: parent.width - 64
        spacing: 24

        GradientRect {
            width: 64
            height: 64
            radius: 16
            fill: AppTheme.accentGradient
            Text {
                anchors.centerIn: parent
                font.family: Symbols.fontFamily
                font.pixelSize: 32
                color: AppTheme.textPrimary
                text: Symbols.glyph("folder")
                textFormat: Text.PlainText
            }
        }

        Column {
            id: column
            width: row.width - 64 - row.spacing
            spacing: 16

            Column {
                spacing: 8
                Text {
                    text: "Select Video Folder"
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: AppTheme.textPrimary
                }
                Text {
                    text: "Choose a folder containing videos to analyze and describe"
                    font.pixelSize: 14
                    color: AppTheme.gray60
                }
                Text {
                    objectName: "outcomeLine"
                    visible: root.outcomeMessage !== ""
                    width: column.width
                    wrapMode: Text.Wrap
                    text: root.outcomeMessage
                    font.pixelSize: 13
                    color: root.outcomeIsFailure ? AppTheme.red : AppTheme.gray80
                    textFormat: Text.PlainText
                }
            }

            CardButton {
                objectName: "browseButton"
                visible: root.selectedFolder === ""
                label: "Browse Folders"
                minimumWidth: 150
                onClicked: root.browse()
            }

            Column {
                visible: root.selectedFolder !== ""
                width: column.width
                spacing: 12

                Item {
                    objectName: "selectionBox"
                    width: column.width
                    height: selection.implicitHeight + 32
                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: Qt.rgba(AppTheme.gray15.r, AppTheme.gray15.g, AppTheme.gray15.b, 0.5)
                    }
                    Column {
                        id: selection
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 4
                        Text { text: "Selected:"; font.pixelSize: 12; color: AppTheme.gray80 }
                        Row {
                            spacing: 5
                            Text {
                                objectName: "houseSymbol"
                                visible: root.shown.underHome
                                anchors.verticalCenter: parent.verticalCenter
                                font.family: Symbols.fontFamily
                                font.pixelSize: 11
                                color: AppTheme.gray80
                                text: Symbols.glyph("house.fill")
                                textFormat: Text.PlainText
                            }
                            Text {
                                objectName: "displayPath"
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.min(implicitWidth, selection.width - 16)
                                elide: Text.ElideMiddle
                                font.pixelSize: 14
                                color: AppTheme.textPrimary
                                text: root.shown.text
                                textFormat: Text.PlainText
                            }
                        }
                    }
                }

                Row {
                    spacing: 12
                    CardButton {
                        objectName: "changeFolderButton"
                        label: "Change Folder"
                        onClicked: root.browse()
                    }
                    CardButton {
                        objectName: "startAnalysisButton"
                        label: "Start Analysis"
                        accent: true
                        onClicked: root.startScan()
                    }
                }
            }
        }
    }

    component CardButton: Item {
        id: button
        property string label
        property bool accent: false
        property real minimumWidth: 0
        signal clicked()
        width: Math.max(minimumWidth, text.implicitWidth + 24)
        height: 36

        RectangularGlow {
            visible: button.accent
            anchors.fill: parent
            anchors.topMargin: 5
            anchors.bottomMargin: -5
            glowRadius: 10
            spread: 0
            cornerRadius: 8 + glowRadius
            color: AppTheme.accentShadow
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            visible: !button.accent
            color: AppTheme.gray20
        }
        GradientRect {
            anchors.fill: parent
            radius: 8
            visible: button.accent
            fill: AppTheme.accentGradient
        }
        Text {
            id: text
            anchors.centerIn: parent
            text: button.label
            font.pixelSize: 14
            font.weight: button.accent ? Font.DemiBold : Font.Medium
            color: AppTheme.textPrimary
            textFormat: Text.PlainText
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }
        Accessible.role: Accessible.Button
        Accessible.name: label
    }
}
