import QtQuick
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as GE
import Vantorel

// The projector's light: three trapezoids of the palette's colours, widest at the screen,
// pulsing and swaying, with the dust rising through them. The dust steps run while this item is
// on screen and stop when it goes.
Item {
    id: root
    objectName: "projectorBeam"

    property DustField dust: null
    property real topWidth: 0
    property real bottomWidth: 0
    property var beamColors: []

    property bool animationTrigger: false
    property real drift: 0

    function tint(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    Repeater {
        model: 3
        delegate: Item {
            id: layerItem
            required property int index
            readonly property var style: TheaterRules.beamLayerStyle(index)
            readonly property var colors: TheaterRules.beamLayerColors(root.beamColors, index)
            readonly property real topW: style.topScale * root.topWidth
            readonly property real bottomW: style.bottomScale * root.bottomWidth
            readonly property real cx: root.width / 2 + style.offsetBase + style.offsetPerDrift * root.drift
            objectName: "beamLayer_" + index
            anchors.fill: parent

            opacity: style.opacityOff
            SequentialAnimation on opacity {
                running: root.animationTrigger
                loops: Animation.Infinite
                NumberAnimation { to: layerItem.style.opacityOn; duration: layerItem.style.pulseMs; easing.type: Easing.InOutQuad }
                NumberAnimation { to: layerItem.style.opacityOff; duration: layerItem.style.pulseMs; easing.type: Easing.InOutQuad }
            }

            Shape {
                id: trapezoid
                anchors.fill: parent
                // The software renderer has no blur: the shape is drawn as it is.
                visible: GraphicsInfo.api === GraphicsInfo.Software
                ShapePath {
                    strokeColor: "transparent"
                    fillGradient: LinearGradient {
                        x1: 0; y1: 0; x2: 0; y2: root.height
                        GradientStop { position: 0; color: root.tint(layerItem.colors[0], 0.06 + 0.02 * layerItem.index) }
                        GradientStop { position: 0.5; color: root.tint(layerItem.colors[1], 0.16 + 0.03 * layerItem.index) }
                        GradientStop { position: 1; color: root.tint(layerItem.colors[2], 0.26 + 0.04 * layerItem.index) }
                    }
                    startX: layerItem.cx - layerItem.topW / 2; startY: 0
                    PathLine { x: layerItem.cx + layerItem.topW / 2; y: 0 }
                    PathLine { x: layerItem.cx + layerItem.bottomW / 2; y: root.height }
                    PathLine { x: layerItem.cx - layerItem.bottomW / 2; y: root.height }
                    PathLine { x: layerItem.cx - layerItem.topW / 2; y: 0 }
                }
            }
            GE.FastBlur {
                visible: !trapezoid.visible
                anchors.fill: trapezoid
                source: trapezoid
                radius: layerItem.style.blurRadius * 2
                transparentBorder: true
            }
        }
    }

    DustLayer {
        objectName: "dustLayer"
        anchors.fill: parent
        field: root.dust
        topWidth: root.topWidth
        bottomWidth: root.bottomWidth
    }

    SequentialAnimation on drift {
        running: root.animationTrigger
        loops: Animation.Infinite
        NumberAnimation { to: -1; duration: 2000; easing.type: Easing.InOutQuad }
        NumberAnimation { to: 0; duration: 2000; easing.type: Easing.InOutQuad }
    }

    Component.onCompleted: animationTrigger = true
}
