import QtQuick
import QtQuick.Layouts
import Vantorel

// One matched scene: its frames and length, clip file name, time range, title, score and
// description, its selection mark and cut marker. A click toggles the selection, a double click
// plays; a drag hands over the selection's cut files (overlay) or the card's own cut, and a drag
// that has nothing finished to hand over is refused through blockedDrag.
Item {
    id: card
    required property int index
    required property string key
    required property string fileName
    required property string title
    required property string sceneDescription
    required property string timeRange
    required property string scoreText
    required property string lengthLabel
    required property bool selected
    required property bool exporting
    required property url dragCutUrl
    required property var selectedCutUrls
    required property bool selectionDragBlocked
    required property var frames

    signal tapped()
    signal toggled()
    signal blockedDrag()
    signal dragScopeNeeded()
    signal framesWanted()

    property bool hovered: hover.hovered
    readonly property bool hasCut: dragCutUrl.toString() !== ""
    readonly property bool overlayShown: selected && !selectionDragBlocked && selectedCutUrls.length > 0

    objectName: "sceneCard_" + index
    implicitHeight: 172

    HoverHandler { id: hover }

    Rectangle {
        objectName: "sceneCardBody"
        anchors.fill: parent
        radius: 12
        color: Qt.rgba(0.15, 0.15, 0.15, 0.6 * 0.4)
        clip: true
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            SceneFilmstrip {
                Layout.fillWidth: true
                Layout.preferredHeight: 80
                sceneKey: card.key
                frames: card.frames
                lengthLabel: card.lengthLabel
                onFramesWanted: card.framesWanted()
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 10
                spacing: 5
                Text {
                    objectName: "sceneCardFileName"
                    Layout.fillWidth: true
                    text: card.fileName
                    elide: Text.ElideRight
                    color: "white"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    textFormat: Text.PlainText
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    SymbolText { symbol: "timer"; size: 10; color: AppTheme.amber }
                    Text { objectName: "sceneCardTime"; text: card.timeRange; color: AppTheme.amber; font.pixelSize: 11; textFormat: Text.PlainText }
                    Text { visible: card.title !== ""; text: "·"; color: Qt.rgba(0.6, 0.6, 0.6, 1); font.pixelSize: 11 }
                    Text {
                        objectName: "sceneCardTitle"
                        visible: card.title !== ""
                        Layout.fillWidth: true
                        text: card.title
                        elide: Text.ElideRight
                        color: Qt.rgba(0.6, 0.6, 0.6, 1)
                        font.pixelSize: 11
                        textFormat: Text.PlainText
                    }
                    Item { visible: card.title === ""; Layout.fillWidth: true }
                    Text {
                        objectName: "sceneCardScore"
                        text: card.scoreText
                        color: AppTheme.amber
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        textFormat: Text.PlainText
                    }
                }
                Text {
                    visible: card.sceneDescription !== ""
                    Layout.fillWidth: true
                    text: card.sceneDescription
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: Qt.rgba(0.6, 0.6, 0.6, 1)
                    font.pixelSize: 11
                    textFormat: Text.PlainText
                }
                Item { Layout.fillHeight: true }
            }
        }
        TapHandler {
            onSingleTapped: card.toggled()
            onDoubleTapped: card.tapped()
        }
        // A drag from the card itself: the card's own cut, unless the selection blocks it. Under
        // the overlay the overlay's drag is the one; only the two strips beside it stay the card's.
        CardDrag { enabled: !card.overlayShown }
    }
    Item {
        width: card.width
        height: 28
        visible: card.overlayShown
        CardDrag {}
    }
    Item {
        y: 28
        width: 28
        height: card.height - 28
        visible: card.overlayShown
        CardDrag {}
    }

    component CardDrag: DragHandler {
        target: null
        onActiveChanged: {
            if (!active)
                return
            if ((card.selected && card.selectionDragBlocked) || !card.hasCut) {
                card.blockedDrag()
                return
            }
            card.dragScopeNeeded()
            ownCut.drag()
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: card.selected ? 2 : 1
        border.color: card.selected ? Qt.rgba(AppTheme.red.r, AppTheme.red.g, AppTheme.red.b, 0.5)
                                    : Qt.rgba(0.3, 0.3, 0.3, 0.5 * 0.6)
        Behavior on border.width { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
    }

    MultiFileDragItem {
        id: ownCut
        width: 0
        height: 0
        fileUrls: card.hasCut ? [card.dragCutUrl] : []
    }

    // The state mark: a spinner while cutting, scissors once cut.
    Item {
        anchors.top: parent.top
        anchors.right: parent.right
        width: 30
        height: 30
        Rectangle {
            objectName: "sceneCardSpinner"
            anchors.centerIn: parent
            visible: card.exporting
            width: 14
            height: 14
            radius: 7
            color: "transparent"
            border.width: 2
            border.color: "white"
            Rectangle { width: 7; height: 7; color: Qt.rgba(0.15, 0.15, 0.15, 1) }
            RotationAnimator on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite; running: card.exporting }
        }
        SymbolText {
            objectName: "sceneCardScissors"
            anchors.centerIn: parent
            visible: !card.exporting && card.hasCut
            symbol: "scissors"
            size: 13
            color: Qt.rgba(AppTheme.green.r, AppTheme.green.g, AppTheme.green.b, 0.9)
        }
    }

    MultiFileDragItem {
        objectName: "sceneCardOverlay"
        visible: card.overlayShown
        enabled: card.overlayShown
        x: 28
        y: 28
        width: card.width - 28
        height: card.height - 28
        mode: MultiFileDragItem.Overlay
        allowSingleFile: true
        fileUrls: card.overlayShown ? card.selectedCutUrls : []
        onDragStart: card.dragScopeNeeded()
        onTap: card.toggled()
    }

    SymbolText {
        objectName: "sceneCardCheck"
        x: 6
        y: 6
        symbol: card.selected ? "checkmark.circle.fill" : "circle"
        size: 18
        color: Qt.rgba(1, 1, 1, card.selected ? 1 : 0.7)
        opacity: card.selected ? 1 : card.hovered ? 0.85 : 0.3
        Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
        // Takes the press, so that the card beneath does not toggle it back.
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds; onTapped: card.toggled() }
    }
}
