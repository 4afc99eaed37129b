import QtQuick
import Qt5Compat.GraphicalEffects
import Vantorel

// The card of one clip, a frame of film: the preview between two perforated columns under
// grain and a warm glow, badges, the name, summary, size and date. A single click selects, a
// double click opens, the corner mark adds to or removes from the selection; moving across a
// full card scrubs its frames. Its loading lives in the C++ CardLoader, keyed by the clip id.
Item {
    id: card
    objectName: "card_" + clipId

    property string clipId
    property string fileName
    property string summary
    property string durationText: "—"
    property string category
    property string dateText
    property string filePath
    property var framePaths: []
    property bool compact: false
    property bool isSelected: false
    property bool hasProxy: false
    // Why the clip's analysis failed; empty for an analyzed clip. A failed card says so in
    // place of a description.
    property string failureReason
    readonly property bool failed: failureReason !== ""
    // Whether the card is on screen; the grid turns it off for pooled delegates.
    property bool onScreen: true

    signal select(int modifiers)
    signal tap()
    signal toggleSelection()

    property bool isHovered: false
    property int hoverFrameIdx: 0
    property bool hasAppeared: false
    readonly property bool entranceDone: hasAppeared || cardLoader.hasAppeared(clipId)
    readonly property alias loader: cardLoader
    readonly property int shownFrame: Math.max(0, Math.min(hoverFrameIdx, cardLoader.frameCount - 1))
    readonly property real perforationColumnWidth: 24

    implicitWidth: 320
    implicitHeight: body.implicitHeight

    CardLoader {
        id: cardLoader
        clipId: card.clipId
        framePaths: card.framePaths
        filePath: card.filePath
        compact: card.compact
        active: card.onScreen && card.visible && card.clipId !== ""
    }

    onCompactChanged: if (compact) { isHovered = false; hoverFrameIdx = 0 }
    // A reused delegate shows another clip: its hover and entrance are that clip's.
    onClipIdChanged: {
        isHovered = false
        hoverFrameIdx = 0
        hasAppeared = false
        appear()
    }
    Component.onCompleted: appear()

    function appear() {
        if (clipId === "" || !cardLoader.takeEntrance(clipId))
            return
        const delay = compact ? 0 : cardLoader.entranceDelayMs(clipId)
        if (delay === 0) {
            hasAppeared = true
        } else {
            stagger.interval = delay
            stagger.restart()
        }
    }
    Timer { id: stagger; onTriggered: card.hasAppeared = true }

    // The entrance transform and the hover lift.
    transform: [
        Scale {
            origin.x: card.width / 2
            origin.y: card.height / 2
            xScale: card.entranceDone ? 1 : 0.95
            yScale: xScale
            Behavior on xScale { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
        },
        Translate {
            y: (card.entranceDone ? 0 : 20) + (card.isHovered ? -4 : 0)
            Behavior on y { NumberAnimation { duration: 100; easing.type: Easing.OutCubic } }
        }
    ]
    opacity: entranceDone ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }

    HoverHandler {
        id: hover
        onHoveredChanged: if (!hovered) { card.isHovered = false; card.hoverFrameIdx = 0 }
        onPointChanged: {
            if (!hovered)
                return
            card.isHovered = true
            if (card.compact)
                return
            const index = cardLoader.frameIndexAt(point.position.x)
            if (index !== card.hoverFrameIdx)
                card.hoverFrameIdx = index
        }
    }

    Rectangle {
        id: body
        objectName: "cardBody"
        width: parent.width
        implicitHeight: column.implicitHeight
        height: implicitHeight
        radius: 16
        color: Qt.rgba(0.1, 0.1, 0.1, 0.3)
        border.width: 1
        border.color: card.isHovered ? Qt.rgba(1, 1, 1, 0.22) : AppTheme.cardBorder
        Behavior on border.color { ColorAnimation { duration: 100 } }
        clip: true

        // The first click of a double click also selects, as the single click does.
        TapHandler {
            id: tapper
            acceptedButtons: Qt.LeftButton
            onTapped: {
                if (tapCount === 1)
                    card.select(tapper.point.modifiers)
                else if (tapCount === 2)
                    card.tap()
            }
        }

        Column {
            id: column
            width: parent.width

            Item {
                id: picture
                objectName: "cardPicture"
                width: parent.width
                height: width * 9 / 16
                clip: true

                GradientRect { anchors.fill: parent; fill: AppTheme.filmFrameGradient }

                Item {
                    id: frameArea
                    anchors.fill: parent
                    anchors.leftMargin: card.perforationColumnWidth
                    anchors.rightMargin: card.perforationColumnWidth
                    clip: true
                    layer.enabled: true

                    GradientRect {
                        anchors.fill: parent
                        visible: cardLoader.frameCount === 0
                        fill: AppTheme.placeholderGradient
                    }
                    // A plain item as the blur's source, so the effect renders it into its own
                    // texture on the render thread.
                    Item {
                        id: backFrame
                        anchors.fill: parent
                        visible: false
                        CardFrameItem {
                            anchors.fill: parent
                            loader: cardLoader
                            index: card.shownFrame
                        }
                    }
                    FastBlur {
                        anchors.fill: parent
                        source: backFrame
                        radius: 18
                        opacity: 0.6
                        visible: cardLoader.frameCount > 0
                    }
                    CardFrameItem {
                        objectName: "cardFrame"
                        anchors.fill: parent
                        loader: cardLoader
                        index: card.shownFrame
                        visible: cardLoader.frameCount > 0
                    }
                    GradientRect {
                        anchors.fill: parent
                        visible: cardLoader.frameCount > 0
                        fill: AppTheme.frameShadeGradient
                    }
                }

                FilmPerforations {
                    anchors.fill: parent
                    columnWidth: card.perforationColumnWidth
                }

                FilmGrainTexture {
                    id: grain
                    anchors.fill: parent
                    opacity: 0.04
                    enabled: false
                    layer.enabled: true
                }

                GradientRect {
                    anchors.fill: parent
                    fill: AppTheme.warmGlow
                    opacity: 0.1
                    enabled: false
                }

                CardBadge {
                    objectName: "proxyBadge"
                    visible: card.hasProxy
                    z: 11
                    x: card.perforationColumnWidth + 16
                    y: 12
                    fill: Qt.rgba(0, 0, 0, 0.7)
                    outline: Qt.alpha(AppTheme.red, 0.6)
                    SymbolText { symbol: "arrow.down.circle"; size: 10; color: AppTheme.textPrimary; font.weight: Font.DemiBold }
                    Text { text: "Proxy"; font.pixelSize: 10; font.weight: Font.DemiBold; color: AppTheme.textPrimary }
                    HoverHandler { id: proxyHover }
                    ToolTipText { shown: proxyHover.hovered; text: "Reduced-quality proxy — the original isn't on this computer." }
                }

                CardBadge {
                    objectName: "missingBadge"
                    visible: cardLoader.originalMissing && !card.hasProxy
                    z: 11
                    x: card.perforationColumnWidth + 16
                    y: 12
                    fill: Qt.rgba(0, 0, 0, 0.75)
                    outline: Qt.alpha(AppTheme.gold, 0.7)
                    SymbolText { symbol: "exclamationmark.triangle.fill"; size: 10; color: AppTheme.gold }
                    Text { text: "Original missing"; font.pixelSize: 10; font.weight: Font.DemiBold; color: AppTheme.textPrimary }
                    HoverHandler { id: missingHover }
                    ToolTipText {
                        objectName: "missingBadgeHelp"
                        shown: missingHover.hovered
                        text: "The original file is missing. It was at " + card.filePath
                    }
                }

                CardBadge {
                    objectName: "failedBadge"
                    visible: card.failed
                    z: 11
                    anchors.right: parent.right
                    anchors.rightMargin: card.perforationColumnWidth + 16
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 12
                    fill: Qt.rgba(0, 0, 0, 0.75)
                    outline: Qt.alpha(AppTheme.red, 0.8)
                    SymbolText { symbol: "exclamationmark.triangle.fill"; size: 10; color: AppTheme.red }
                    Text { text: "Failed"; font.pixelSize: 10; font.weight: Font.DemiBold; color: AppTheme.textPrimary }
                }

                CardBadge {
                    objectName: "durationBadge"
                    z: 10
                    anchors.right: parent.right
                    anchors.rightMargin: card.perforationColumnWidth + 16
                    y: 12
                    fill: Qt.alpha(AppTheme.filmCharcoal, 0.95)
                    outline: AppTheme.filmCopperLine
                    SymbolText { symbol: "clock"; size: 10; color: AppTheme.textPrimary }
                    Text { text: card.durationText; font.pixelSize: 11; color: AppTheme.textPrimary; textFormat: Text.PlainText }
                }

                CardBadge {
                    objectName: "categoryBadge"
                    z: 10
                    x: card.perforationColumnWidth + 16
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 12
                    fill: Qt.rgba(0, 0, 0, 0.65)
                    outline: Qt.rgba(1, 1, 1, 0.25)
                    Text { text: card.category; font.pixelSize: 11; color: AppTheme.textPrimary; textFormat: Text.PlainText }
                }

                Repeater {
                    model: [0, 1]
                    Rectangle {
                        required property int modelData
                        x: card.perforationColumnWidth
                        width: picture.width - 2 * card.perforationColumnWidth
                        height: 0.5
                        y: modelData === 0 ? 0 : picture.height - height
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: "transparent" }
                            GradientStop { position: 0.5; color: Qt.alpha(AppTheme.orange, 0.3) }
                            GradientStop { position: 1; color: "transparent" }
                        }
                    }
                }
            }

            // Info, full card.
            Column {
                visible: !card.compact
                width: parent.width
                padding: 20
                spacing: 12

                Text {
                    objectName: "cardFileName"
                    width: parent.width - 40
                    text: card.fileName
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: AppTheme.textPrimary
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "cardSummary"
                    width: parent.width - 40
                    text: card.failed ? "Analysis failed: " + card.failureReason
                                      : card.summary !== "" ? card.summary : "No description available yet."
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    color: card.failed ? AppTheme.red : AppTheme.gray80
                }
                Item {
                    width: parent.width - 40
                    height: metaRow.implicitHeight + 8
                    Rectangle { width: parent.width; height: 1; color: Qt.alpha(AppTheme.gray30, 0.3) }
                    Row {
                        id: metaRow
                        y: 8
                        spacing: 4
                        SymbolText { symbol: "internaldrive"; size: 10; color: AppTheme.textTertiary }
                        Text { objectName: "cardSize"; text: cardLoader.sizeText; font.pixelSize: 11; color: AppTheme.textTertiary; textFormat: Text.PlainText }
                    }
                    Row {
                        y: 8
                        anchors.right: parent.right
                        spacing: 4
                        SymbolText { symbol: "calendar"; size: 10; color: AppTheme.textTertiary }
                        Text { text: card.dateText; font.pixelSize: 11; color: AppTheme.textTertiary; textFormat: Text.PlainText }
                    }
                }
            }

            // Info, compact card.
            Column {
                visible: card.compact
                width: parent.width
                leftPadding: 10
                rightPadding: 10
                topPadding: 8
                bottomPadding: 8
                spacing: 6
                Text {
                    width: parent.width - 20
                    text: card.fileName
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: AppTheme.textPrimary
                    textFormat: Text.PlainText
                }
                Text {
                    width: parent.width - 20
                    visible: card.failed || card.summary !== ""
                    text: card.failed ? "Analysis failed: " + card.failureReason : card.summary
                    textFormat: Text.PlainText
                    color: card.failed ? AppTheme.red : AppTheme.gray80
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.pixelSize: 11
                }
                Item {
                    width: parent.width - 20
                    height: compactSize.implicitHeight
                    Text { id: compactSize; text: cardLoader.sizeText; font.pixelSize: 10; color: AppTheme.textTertiary; textFormat: Text.PlainText }
                    Text { anchors.right: parent.right; text: card.dateText; font.pixelSize: 10; color: AppTheme.textTertiary; textFormat: Text.PlainText }
                }
            }
        }
    }

    // The selection outline.
    Rectangle {
        anchors.fill: body
        radius: 16
        color: "transparent"
        border.width: card.isSelected ? 2 : 0
        border.color: Qt.alpha(AppTheme.selectionAccent, 0.5)
    }

    // The selection mark.
    Item {
        id: mark
        objectName: "selectionMark"
        visible: card.entranceDone
        width: markGlyph.implicitWidth + 16
        height: markGlyph.implicitHeight + 16
        opacity: card.isSelected || card.isHovered ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.CheckBox
        Accessible.name: card.isSelected ? "Deselect video" : "Select video"
        SymbolText {
            id: markGlyph
            anchors.centerIn: parent
            symbol: card.isSelected ? "checkmark.circle.fill" : "circle"
            size: 18
            color: Qt.rgba(1, 1, 1, card.isSelected ? 1 : 0.65)
            style: Text.Raised
            styleColor: Qt.rgba(0, 0, 0, 0.4)
        }
        TapHandler { onTapped: card.toggleSelection() }
    }

    ThemeFocusRing {
        cornerRadius: 16
        isFocused: card.activeFocus
    }
}
