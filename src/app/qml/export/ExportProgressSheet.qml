import QtQuick
import QtQuick.Layouts
import Vantorel

// A scene export as it runs (progress, the file being written, Cancel), once done (the count,
// any codec notices, Show in Finder) or failed (the reason). The presenter moves the state along;
// within a state the sheet follows the service live.
Item {
    id: sheet
    objectName: "exportProgressSheet"

    // "exporting", "done" or "failed_" and the message (ExportSheetState's identity).
    property string sheetState: "exporting"
    property var service: null
    // The done state's URL, revealed when the service lists no written files.
    property string outputDir: ""
    property int count: 0
    signal closeRequested()

    readonly property bool exporting: sheetState === "exporting"
    readonly property bool failed: sheetState.startsWith("failed_")
    readonly property bool done: !exporting && !failed
    readonly property real progress: service ? service.progress : 0
    readonly property string currentName: service ? service.currentName : ""
    readonly property var notices: service ? service.fallbackNotices : []

    implicitWidth: 420
    implicitHeight: frame.implicitHeight

    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)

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
                objectName: "exportSheetTitle"
                text: qsTr("Scene Export")
                color: "white"
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(0.3, 0.3, 0.3, 0.5) }

        // Exporting
        ColumnLayout {
            visible: sheet.exporting
            Layout.fillWidth: true
            Layout.margins: 28
            spacing: 20
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    Text { text: qsTr("Exporting…"); color: "white"; font.pixelSize: 15; font.weight: Font.Medium }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "exportSheetPercent"
                        text: ExportSheetText.percent(sheet.progress)
                        color: sheet.grey
                        font.pixelSize: 13
                        font.family: "monospace"
                        textFormat: Text.PlainText
                    }
                }
                Rectangle {
                    id: track
                    objectName: "exportSheetProgress"
                    property real value: sheet.progress
                    Layout.fillWidth: true
                    implicitHeight: 4
                    radius: 2
                    color: Qt.rgba(1, 1, 1, 0.12)
                    Rectangle {
                        width: track.width * Math.max(0, Math.min(1, track.value))
                        height: parent.height
                        radius: 2
                        color: AppTheme.red
                    }
                }
                Text {
                    objectName: "exportSheetDetail"
                    visible: sheet.currentName !== ""
                    Layout.fillWidth: true
                    text: sheet.currentName
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    color: sheet.grey
                    font.pixelSize: 12
                    font.family: "monospace"
                    textFormat: Text.PlainText
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "exportSheetCancel"
                    text: qsTr("Cancel")
                    color: sheet.grey
                    TapHandler {
                        // default policy: a dim behind the sheet may hold a tap handler of its own
                        onTapped: {
                            if (sheet.service)
                                sheet.service.cancelExport()
                            sheet.closeRequested()
                        }
                    }
                }
            }
        }

        // Done
        ColumnLayout {
            visible: sheet.done
            Layout.fillWidth: true
            Layout.margins: 28
            spacing: 20
            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    implicitWidth: 40
                    implicitHeight: 40
                    radius: 20
                    color: Qt.rgba(AppTheme.green.r, AppTheme.green.g, AppTheme.green.b, 0.2)
                    SymbolText {
                        anchors.centerIn: parent
                        symbol: "checkmark"
                        size: 18
                        font.weight: Font.DemiBold
                        color: AppTheme.green
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text { text: qsTr("Export complete"); color: "white"; font.pixelSize: 15; font.weight: Font.DemiBold }
                    Text {
                        objectName: "exportSheetDoneCount"
                        text: ExportSheetText.doneCount(sheet.count)
                        color: sheet.grey
                        font.pixelSize: 13
                        textFormat: Text.PlainText
                    }
                    Text {
                        objectName: "exportSheetDoneDrag"
                        Layout.fillWidth: true
                        text: ExportSheetText.doneDrag(sheet.count)
                        color: sheet.grey
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                    }
                }
            }
            Rectangle {
                objectName: "exportSheetNotices"
                visible: sheet.notices.length > 0
                Layout.fillWidth: true
                implicitHeight: noticeColumn.implicitHeight + 24
                radius: 8
                color: Qt.rgba(AppTheme.amber.r, AppTheme.amber.g, AppTheme.amber.b, 0.08)
                border.width: 1
                border.color: Qt.rgba(AppTheme.amber.r, AppTheme.amber.g, AppTheme.amber.b, 0.2)
                ColumnLayout {
                    id: noticeColumn
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 6
                    Repeater {
                        objectName: "exportSheetNoticeRows"
                        model: sheet.notices
                        delegate: RowLayout {
                            required property string modelData
                            Layout.fillWidth: true
                            spacing: 8
                            SymbolText {
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: 2
                                symbol: "arrow.triangle.2.circlepath"
                                size: 11
                                color: Qt.rgba(AppTheme.red.r, AppTheme.red.g, AppTheme.red.b, 0.8)
                            }
                            Text {
                                Layout.fillWidth: true
                                text: modelData
                                wrapMode: Text.Wrap
                                color: sheet.grey
                                font.pixelSize: 12
                                textFormat: Text.PlainText
                            }
                        }
                    }
                }
            }
            RowLayout {
                spacing: 12
                Rectangle {
                    objectName: "exportSheetReveal"
                    implicitWidth: revealLabel.implicitWidth + 32
                    implicitHeight: revealLabel.implicitHeight + 20
                    radius: 10
                    color: AppTheme.coral
                    Text {
                        id: revealLabel
                        anchors.centerIn: parent
                        text: qsTr("Show in File Manager")
                        color: "white"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }
                    TapHandler {
                        // default policy: a dim behind the sheet may hold a tap handler of its own
                        onTapped: {
                            ExportSheetText.reveal(sheet.service ? sheet.service.completedURLs : [], sheet.outputDir)
                            sheet.closeRequested()
                        }
                    }
                }
                Text {
                    objectName: "exportSheetDone"
                    text: qsTr("Done")
                    color: sheet.grey
                    font.pixelSize: 13
                    TapHandler { onTapped: sheet.closeRequested() }
                }
            }
        }

        // Failed
        ColumnLayout {
            visible: sheet.failed
            Layout.fillWidth: true
            Layout.margins: 28
            spacing: 20
            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                SymbolText {
                    Layout.alignment: Qt.AlignTop
                    symbol: "exclamationmark.triangle.fill"
                    size: 24
                    color: AppTheme.orange
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text { text: qsTr("Export failed"); color: "white"; font.pixelSize: 15; font.weight: Font.DemiBold }
                    Text {
                        objectName: "exportSheetMessage"
                        Layout.fillWidth: true
                        text: sheet.failed ? sheet.sheetState.substring(7) : ""
                        wrapMode: Text.Wrap
                        color: sheet.grey
                        font.pixelSize: 13
                        textFormat: Text.PlainText
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "exportSheetDismiss"
                    text: qsTr("Dismiss")
                    color: sheet.grey
                    TapHandler { onTapped: sheet.closeRequested() }
                }
            }
        }
    }
}
