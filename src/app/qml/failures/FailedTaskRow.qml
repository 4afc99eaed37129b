import QtQuick
import Vantorel

// One file of the processing issues sheet: its name, the reveal and open buttons (only with a
// path), the "Degraded" badge, the stage, the path (selectable, shortened in the middle past two
// lines) and the stored error. The buttons act on the path this row shows.
Item {
    id: row
    objectName: "failedTaskRow_" + index
    required property int index
    required property string fileName
    required property string filePath
    required property bool hasPath
    required property string stageLabel
    required property string error
    required property bool isDegraded
    property var failures: null

    readonly property color systemOrange: Qt.rgba(1.0, 0.58, 0.0, 1)
    readonly property color systemRed: Qt.rgba(1.0, 0.23, 0.19, 1)

    width: ListView.view ? ListView.view.width : 600
    height: column.implicitHeight + 20

    Column {
        id: column
        x: 16
        y: 10
        width: row.width - 32
        spacing: 6

        Item {
            width: parent.width
            height: Math.max(name.implicitHeight, badges.height)
            Text {
                id: name
                objectName: row.objectName + "_name"
                width: Math.min(implicitWidth, parent.width - badges.width - 8)
                elide: Text.ElideRight
                text: row.fileName
                font.pixelSize: 13
                font.weight: Font.Medium
                color: AppTheme.textPrimary
                textFormat: Text.PlainText
            }
            Row {
                id: badges
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Repeater {
                    model: row.hasPath ? [["reveal", "folder", "Show in File Manager"], ["open", "play.circle", "Open with default player"]] : []
                    Item {
                        id: iconButton
                        required property var modelData
                        objectName: row.objectName + "_" + modelData[0]
                        width: 18
                        height: 18
                        anchors.verticalCenter: parent.verticalCenter
                        SymbolText {
                            anchors.centerIn: parent
                            symbol: iconButton.modelData[1]
                            size: 11
                            color: AppTheme.textSecondary
                        }
                        MouseArea {
                            id: iconPointer
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: {
                                if (!row.failures) return
                                if (iconButton.modelData[0] === "reveal") row.failures.reveal(row.filePath)
                                else row.failures.open(row.filePath)
                            }
                        }
                        ToolTipText { text: iconButton.modelData[2]; shown: iconPointer.containsMouse }
                    }
                }
                Rectangle {
                    objectName: row.objectName + "_degraded"
                    visible: row.isDegraded
                    anchors.verticalCenter: parent.verticalCenter
                    width: degradedText.implicitWidth + 14
                    height: degradedText.implicitHeight + 6
                    radius: 4
                    color: Qt.alpha(row.systemOrange, 0.15)
                    Text {
                        id: degradedText
                        anchors.centerIn: parent
                        text: "Degraded"
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: row.systemOrange
                    }
                }
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: stageText.implicitWidth + 14
                    height: stageText.implicitHeight + 6
                    radius: 4
                    color: Qt.alpha(AppTheme.textSecondary, 0.12)
                    Text {
                        id: stageText
                        objectName: row.objectName + "_stage"
                        anchors.centerIn: parent
                        text: row.stageLabel
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        color: AppTheme.textSecondary
                        textFormat: Text.PlainText
                    }
                }
            }
        }

        // At most two lines of the path: shortened in the middle so that its start and its end
        // stay readable.
        TextMetrics {
            id: pathMetrics
            font: path.font
            text: row.filePath
            elide: Text.ElideMiddle
            elideWidth: Math.max(0, 2 * path.width - 2 * font.pixelSize)
        }
        TextEdit {
            id: path
            objectName: row.objectName + "_path"
            visible: row.hasPath
            width: parent.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            text: pathMetrics.elidedText
            font.family: "monospace"
            font.pixelSize: 11
            color: AppTheme.textSecondary
            selectionColor: Qt.alpha(AppTheme.red, 0.4)
        }

        Text {
            objectName: row.objectName + "_error"
            width: parent.width
            wrapMode: Text.Wrap
            text: row.error
            font.pixelSize: 12
            color: row.isDegraded ? Qt.alpha(row.systemOrange, 0.9) : Qt.alpha(row.systemRed, 0.85)
            textFormat: Text.PlainText
        }
    }

    // Separators at both edges.
    Rectangle { width: parent.width; height: 1; color: AppTheme.cardBorder }
    Rectangle { y: parent.height - 1; width: parent.width; height: 1; color: AppTheme.cardBorder }
}
