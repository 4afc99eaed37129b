import QtQuick
import QtQuick.Layouts
import Vantorel

// The check before a person is added: their key's fingerprint as text and QR code, the user's
// own for them to check back, and the add that takes exactly the key shown.
ColumnLayout {
    id: panel
    property var sheet: null

    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)
    readonly property color accent: "#fa4245"

    spacing: 10

    Text {
        objectName: "verifyTitle"
        text: panel.sheet ? panel.sheet.verifyTitle : ""
        color: "white"
        font.pixelSize: 13
        font.weight: Font.DemiBold
        textFormat: Text.PlainText
    }
    Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: qsTr("Ask them to read their key fingerprint from Settings → Cloud Sync on THEIR device. Add them only if it matches:")
        color: panel.grey
        font.pixelSize: 11
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: fingerprintText.implicitHeight + 16
            radius: 8
            color: Qt.rgba(0.15, 0.15, 0.15, 1)
            Text {
                id: fingerprintText
                objectName: "inviteeFingerprint"
                anchors.centerIn: parent
                text: panel.sheet ? panel.sheet.inviteeFingerprint : ""
                color: panel.accent
                font.pixelSize: 16
                font.weight: Font.DemiBold
                font.family: "monospace"
                textFormat: Text.PlainText
            }
        }
        FingerprintQRView {
            objectName: "inviteeQR"
            text: panel.sheet ? panel.sheet.inviteeFingerprint : ""
            size: 72
        }
    }
    RowLayout {
        visible: panel.sheet !== null && panel.sheet.myFingerprint !== ""
        spacing: 8
        Text {
            objectName: "myFingerprint"
            text: qsTr("Yours (for them to check back): ") + (panel.sheet ? panel.sheet.myFingerprint : "")
            color: panel.grey
            font.pixelSize: 10
            font.family: "monospace"
            textFormat: Text.PlainText
        }
        Item {
            objectName: "myQRToggle"
            implicitWidth: 16
            implicitHeight: 16
            SymbolText { anchors.centerIn: parent; symbol: "qrcode"; color: panel.grey; size: 13 }
            TapHandler { onTapped: panel.sheet.toggleMyQR() }
        }
    }
    FingerprintQRView {
        objectName: "myQR"
        visible: panel.sheet !== null && panel.sheet.showMyQR && panel.sheet.myFingerprint !== ""
        text: visible ? panel.sheet.myFingerprint : ""
        size: 72
    }
    Text {
        objectName: "inviteeKeyNotice"
        visible: text !== ""
        Layout.fillWidth: true
        text: panel.sheet ? panel.sheet.inviteeKeyNotice : ""
        textFormat: Text.PlainText
        color: panel.sheet && panel.sheet.inviteeKeyChanged ? "#ff6b6b" : panel.grey
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }
    RowLayout {
        spacing: 10
        SharingButton {
            objectName: "cancelVerification"
            text: qsTr("Cancel")
            onClicked: panel.sheet.cancelVerification()
        }
        SharingButton {
            objectName: "addVerified"
            prominent: true
            text: qsTr("Fingerprint matches — add")
            enabled: panel.sheet !== null && !panel.sheet.inviteeKeyChanged
            onClicked: panel.sheet.addVerifiedInvitee()
        }
    }
}
