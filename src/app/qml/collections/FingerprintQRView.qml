import QtQuick
import Vantorel

// A key fingerprint as a QR code, size x size on white with rounded corners; nothing, and no
// space taken, when the text gives no code.
Item {
    id: root
    property string text: ""
    property real size: 72

    implicitWidth: code.hasImage ? size : 0
    implicitHeight: code.hasImage ? size : 0
    width: implicitWidth
    height: implicitHeight
    visible: code.hasImage

    Rectangle {
        anchors.fill: parent
        color: "white"
        radius: 6
    }

    FingerprintQRItem {
        id: code
        objectName: "fingerprintQRCode"
        anchors.fill: parent
        radius: 6
        text: root.text
    }
}
