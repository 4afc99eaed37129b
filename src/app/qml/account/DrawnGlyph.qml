import QtQuick
import QtQuick.Shapes

// The sign-in sheet's own drawings rather than icon-font glyphs: "applelogo" (an apple with its
// leaf), "g.circle" (a G in a ring) and "xmark" (the close cross), in one tint on a 24-unit grid.
Item {
    id: glyph
    property string kind
    property real size: 14
    property color tint: "black"

    implicitWidth: size
    implicitHeight: size

    Shape {
        visible: glyph.kind === "applelogo"
        anchors.fill: parent
        scale: glyph.size / 24
        transformOrigin: Item.TopLeft
        ShapePath {
            strokeWidth: 0
            strokeColor: "transparent"
            fillColor: glyph.tint
            PathSvg {
                path: "M12 7 C10.5 6 8 6 6.8 7.5 C5 9.6 5.4 13.6 7.2 16.6 C8.3 18.4 9.6 19.9 11 19.5 "
                      + "C11.6 19.3 12.4 19.3 13 19.5 C14.4 19.9 15.7 18.4 16.8 16.6 C17.5 15.4 18 14.3 18.2 13.2 "
                      + "C16.6 12.5 15.8 11.2 15.9 9.7 C16 8.6 16.6 7.8 17.3 7.3 C16.1 6 13.6 6 12 7 Z "
                      + "M12.2 6.2 C12.2 4.6 13.3 3.3 14.8 3 C14.9 4.6 13.8 6 12.2 6.2 Z"
            }
        }
    }

    Shape {
        visible: glyph.kind === "xmark"
        anchors.fill: parent
        scale: glyph.size / 24
        transformOrigin: Item.TopLeft
        ShapePath {
            strokeWidth: 3
            strokeColor: glyph.tint
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathSvg { path: "M5 5 L19 19 M19 5 L5 19" }
        }
    }

    Rectangle {
        visible: glyph.kind === "g.circle"
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: Math.max(1, glyph.size / 12)
        border.color: glyph.tint
        Text {
            anchors.centerIn: parent
            text: "G"
            color: glyph.tint
            font.pixelSize: glyph.size * 0.62
            font.weight: Font.Bold
        }
    }
}
