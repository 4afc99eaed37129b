import QtQuick
import QtQuick.Layouts
import Vantorel

// Stops a drag that would hand the editor empty files: export the missing scenes, unselect
// them, or cancel. Holds no state; every choice is the presenter's to carry out (closing too).
Item {
    id: sheet
    objectName: "uncutScenesSheet"

    property int sceneCount: 0
    property bool offersUnselect: true
    signal cut()
    signal unselect()
    signal dismiss()

    implicitWidth: 520
    implicitHeight: frame.implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Qt.rgba(0.05, 0.05, 0.05, 1)
        Rectangle {
            anchors.fill: parent
            radius: 12
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0.1, 0.1, 0.1, 0.5) }
                GradientStop { position: 1; color: Qt.rgba(0.05, 0.05, 0.05, 0.5) }
            }
        }
    }

    ColumnLayout {
        id: frame
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            Layout.topMargin: 28
            Layout.bottomMargin: 20
            Text {
                objectName: "uncutTitle"
                text: ExportSheetText.uncutTitle(sheet.sceneCount)
                color: "white"
                font.pixelSize: 18
                font.weight: Font.DemiBold
                textFormat: Text.PlainText
            }
            Item { Layout.fillWidth: true }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(0.3, 0.3, 0.3, 0.5) }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 28
            spacing: 20
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                SymbolText {
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 1
                    symbol: "scissors"
                    size: 20
                    color: AppTheme.red
                }
                Text {
                    objectName: "uncutExplanation"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    text: ExportSheetText.uncutExplanation(sheet.sceneCount)
                    wrapMode: Text.Wrap
                    color: Qt.rgba(0.6, 0.6, 0.6, 1)
                    font.pixelSize: 13
                    textFormat: Text.PlainText
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Rectangle {
                    objectName: "uncutCut"
                    implicitWidth: cutLabel.implicitWidth + 32
                    implicitHeight: cutLabel.implicitHeight + 18
                    radius: height / 2
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: AppTheme.orange }
                        GradientStop { position: 1; color: AppTheme.red }
                    }
                    Text {
                        id: cutLabel
                        anchors.centerIn: parent
                        text: ExportSheetText.uncutExportLabel(sheet.sceneCount)
                        color: "white"
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        textFormat: Text.PlainText
                    }
                    TapHandler { onTapped: sheet.cut() }
                }
                Rectangle {
                    objectName: "uncutUnselect"
                    visible: sheet.offersUnselect
                    implicitWidth: unselectLabel.implicitWidth + 32
                    implicitHeight: unselectLabel.implicitHeight + 18
                    radius: height / 2
                    color: Qt.rgba(0.15, 0.15, 0.15, 0.3)
                    border.width: 1
                    border.color: Qt.rgba(0.3, 0.3, 0.3, 0.25)
                    Text {
                        id: unselectLabel
                        anchors.centerIn: parent
                        text: ExportSheetText.uncutUnselectLabel(sheet.sceneCount)
                        color: Qt.rgba(0.6, 0.6, 0.6, 1)
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        textFormat: Text.PlainText
                    }
                    TapHandler { onTapped: sheet.unselect() }
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "uncutDismiss"
                    text: qsTr("Cancel")
                    color: Qt.rgba(0.6, 0.6, 0.6, 1)
                    TapHandler { onTapped: sheet.dismiss() }
                }
            }
        }
    }
}
