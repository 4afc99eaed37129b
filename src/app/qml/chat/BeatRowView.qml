import QtQuick
import QtQuick.Layouts
import Vantorel

// One beat of a beat-sheet reply: number, thumbnail, name and description, the matched clip or
// scene (or the MISSING mark of a reference that names nothing), the voiceover with its copy
// button, the score, the cut mark and the selection mark. The sheet's model decides everything;
// the row hands clicks and drags back through its signals.
Item {
    id: row
    objectName: "beatRow"
    required property int index
    required property string numberText
    required property string beatName
    required property string beatDesc
    required property string voiceover
    required property string timeRangeBadge
    required property string badge
    required property string fileStem
    required property string timeText
    required property bool scoreShown
    required property string scoreText
    required property real scoreBar
    required property bool selected
    required property bool exporting
    required property bool cut
    required property bool hasScene
    required property bool overlay
    required property bool tapToggles
    required property var thumbnail
    required property string copyLabel
    property var selectedUrls: []
    property url securityScopedFolder

    signal tapped()
    signal toggled()
    signal clicked()
    signal dragRequested()
    signal multiDragStart()
    signal dropped()

    readonly property color accent: AppTheme.red
    readonly property color orange: Qt.rgba(0.95, 0.44, 0.17, 1)
    readonly property color green: Qt.rgba(0.2, 0.8, 0.4, 1)
    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)
    readonly property color surface: Qt.rgba(0.15, 0.15, 0.15, 0.6)
    readonly property bool hovered: hover.hovered
    readonly property color badgeColor: badge === "CLIP" ? accent : badge === "SCENE" ? orange : grey

    implicitWidth: 640
    implicitHeight: content.implicitHeight + 18

    HoverHandler { id: hover }

    Rectangle {
        objectName: "beatRowBackground"
        anchors.fill: parent
        radius: 10
        color: row.selected ? Qt.rgba(row.accent.r, row.accent.g, row.accent.b, 0.1)
                            : Qt.rgba(0.15, 0.15, 0.15, 0.6 * (row.hovered ? 0.55 : 0.35))
        border.width: 1
        border.color: row.selected ? Qt.rgba(row.accent.r, row.accent.g, row.accent.b, 0.4)
                                   : Qt.rgba(0.3, 0.3, 0.3, 0.5 * 0.45)
    }

    // The row's own click and single-file drag; the selection overlay lies above when it takes them.
    TapHandler {
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: row.clicked()
    }
    DragHandler {
        target: null
        enabled: !row.overlay
        onActiveChanged: if (active) row.dragRequested()
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 9
        anchors.bottomMargin: 9
        spacing: 10

        Text {
            objectName: "beatNumber"
            Layout.preferredWidth: 20
            text: row.numberText
            color: row.grey
            font.pixelSize: 11
            font.weight: Font.Medium
            font.family: "monospace"
            textFormat: Text.PlainText
        }

        Item {
            objectName: "beatThumbnail"
            Layout.preferredWidth: 54
            Layout.preferredHeight: 34
            Rectangle {
                anchors.fill: parent
                radius: 5
                color: Qt.rgba(0.15, 0.15, 0.15, 0.6 * 0.8)
                clip: true
                SceneCellPicture {
                    anchors.fill: parent
                    visible: row.thumbnail !== undefined && row.thumbnail !== null
                    image: row.thumbnail
                }
            }
            Rectangle {
                objectName: "beatSpinner"
                anchors.centerIn: parent
                visible: row.exporting
                width: 8; height: 8; radius: 4
                color: "transparent"; border.width: 1.5; border.color: "white"
                RotationAnimator on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite; running: row.exporting }
            }
            Rectangle {
                anchors.centerIn: parent
                visible: !row.exporting && thumbHover.hovered
                width: 19; height: 19; radius: 9.5
                color: Qt.rgba(0, 0, 0, 0.5)
                SymbolText { anchors.centerIn: parent; symbol: "play.fill"; size: 9; color: "white" }
            }
            HoverHandler { id: thumbHover }
            TapHandler { objectName: "beatThumbnailTap"; onTapped: row.tapped() }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3

            RowLayout {
                spacing: 4
                Layout.fillWidth: true
                Text {
                    objectName: "beatName"
                    text: row.beatName
                    color: "white"
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    textFormat: Text.PlainText
                }
                Rectangle {
                    objectName: "beatTimeRangeBadge"
                    visible: row.timeRangeBadge !== ""
                    implicitWidth: rangeText.implicitWidth + 8
                    implicitHeight: rangeText.implicitHeight + 2
                    radius: height / 2
                    color: Qt.rgba(row.orange.r, row.orange.g, row.orange.b, 0.12)
                    Text {
                        id: rangeText
                        anchors.centerIn: parent
                        text: row.timeRangeBadge
                        color: row.orange
                        font.pixelSize: 9
                        font.weight: Font.DemiBold
                        font.family: "monospace"
                        textFormat: Text.PlainText
                    }
                }
                Text { visible: row.beatDesc !== ""; text: "\u00b7"; color: row.grey; font.pixelSize: 12 }
                Text {
                    objectName: "beatDesc"
                    visible: row.beatDesc !== ""
                    Layout.fillWidth: true
                    text: row.beatDesc
                    color: row.grey
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    textFormat: Text.PlainText
                }
            }

            RowLayout {
                visible: row.fileStem !== ""
                spacing: 4
                Rectangle {
                    objectName: "beatBadge"
                    implicitWidth: badgeText.implicitWidth + 8
                    implicitHeight: badgeText.implicitHeight + 3
                    radius: height / 2
                    color: Qt.rgba(row.badgeColor.r, row.badgeColor.g, row.badgeColor.b, 0.12)
                    border.width: 0.75
                    border.color: Qt.rgba(row.badgeColor.r, row.badgeColor.g, row.badgeColor.b, 0.28)
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: row.badge
                        color: row.badgeColor
                        font.pixelSize: 8
                        font.weight: Font.DemiBold
                        font.letterSpacing: 0.6
                        textFormat: Text.PlainText
                    }
                }
                Text {
                    objectName: "beatFileStem"
                    text: row.fileStem
                    color: row.grey
                    font.pixelSize: 10
                    font.family: "monospace"
                    textFormat: Text.PlainText
                }
                Text { visible: row.timeText !== ""; text: "\u00b7"; color: Qt.rgba(0.6, 0.6, 0.6, 0.5); font.pixelSize: 10 }
                Text {
                    objectName: "beatTimeText"
                    visible: row.timeText !== ""
                    text: row.timeText
                    color: row.grey
                    font.pixelSize: 10
                    font.family: "monospace"
                    textFormat: Text.PlainText
                }
            }

            RowLayout {
                visible: row.voiceover !== ""
                Layout.fillWidth: true
                Layout.topMargin: 1
                spacing: 6
                TextEdit {
                    objectName: "beatVoiceover"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: "\u201c" + row.voiceover + "\u201d"
                    color: row.grey
                    font.pixelSize: 12
                    font.italic: true
                }
                BeatCopyButton {
                    objectName: "beatCopyButton"
                    text: row.voiceover
                    label: row.copyLabel
                }
            }
        }

        Item { Layout.fillWidth: true }

        ColumnLayout {
            objectName: "beatScore"
            visible: row.scoreShown
            Layout.preferredWidth: 56
            spacing: 3
            Text {
                Layout.alignment: Qt.AlignRight
                text: row.scoreText
                color: row.orange
                font.pixelSize: 11
                font.weight: Font.DemiBold
                textFormat: Text.PlainText
            }
            Rectangle {
                Layout.preferredWidth: 56
                Layout.preferredHeight: 3
                radius: 2
                color: Qt.rgba(1, 1, 1, 0.08)
                Rectangle {
                    objectName: "beatScoreBar"
                    width: row.scoreBar
                    height: 3
                    radius: 2
                    color: row.orange
                }
            }
        }

        SymbolText {
            objectName: "beatScissors"
            visible: row.cut && !row.exporting
            symbol: "scissors"
            size: 11
            color: Qt.rgba(row.green.r, row.green.g, row.green.b, 0.8)
        }

        SymbolText {
            objectName: "beatCheck"
            symbol: row.selected ? "checkmark.circle.fill" : "circle"
            size: 14
            color: row.selected ? row.accent : Qt.rgba(0.6, 0.6, 0.6, row.hovered ? 0.6 : 0.3)
            Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.InOutQuad } }
        }
    }

    MultiFileDragItem {
        id: ownDrag
        width: 0
        height: 0
    }
    // The one file of the row's own drag, once the sheet has allowed it.
    function startOwnDrag(url) {
        ownDrag.fileUrls = [url]
        ownDrag.drag()
    }

    // The selection's drag, clear of the number and the thumbnail button.
    MultiFileDragItem {
        objectName: "beatRowOverlay"
        visible: row.overlay
        enabled: row.overlay
        x: 96
        width: row.width - 96
        height: row.height
        mode: MultiFileDragItem.Overlay
        allowSingleFile: row.hasScene
        fileUrls: row.overlay ? row.selectedUrls : []
        securityScopedFolder: row.securityScopedFolder
        onDragStart: row.multiDragStart()
        onDropped: row.dropped()
        onTap: row.toggled()
    }
}
