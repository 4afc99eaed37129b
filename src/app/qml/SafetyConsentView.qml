import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Vantorel

// The consent sheet over the main window: modal, closed only through its two buttons. "Quit"
// (Escape) emits cancel, "Agree & Continue" (Return, only once the rights box is ticked) emits
// accept; the host stores the consent, starts crash reporting and closes the sheet, or quits.
Popup {
    id: root
    objectName: "safetyConsentView"

    signal accept()
    signal cancel()

    property bool agreed: false
    // Where the two links lead (settings of the host).
    property string termsOfServiceURL: "https://vantorel.app/terms"
    property string privacyPolicyURL: "https://vantorel.app/privacy"

    modal: true
    closePolicy: Popup.NoAutoClose
    focus: true
    width: 480
    padding: 28
    anchors.centerIn: T.Overlay.overlay

    background: Rectangle { color: AppTheme.nearBlack }

    // A link's notice is the sheet's: it goes with the sheet, not staying over the window.
    onClosed: DesktopHandOff.dismiss()

    function acceptIfAgreed() {
        if (root.agreed) root.accept()
    }

    contentItem: ColumnLayout {
        spacing: 16
        focus: true
        Keys.onEscapePressed: root.cancel()
        Keys.onReturnPressed: root.acceptIfAgreed()
        Keys.onEnterPressed: root.acceptIfAgreed()

        Text {
            objectName: "consentTitle"
            Layout.fillWidth: true
            text: qsTr("Welcome to Vantorel")
            color: AppTheme.textPrimary
            font.pixelSize: 20
            font.bold: true
        }

        Text {
            objectName: "consentNotice"
            Layout.fillWidth: true
            text: qsTr("Vantorel analyzes your videos on-device by default — your footage stays on this computer. Cloud processing is optional and stays off until you turn it on. You are responsible for the content you process.")
            color: AppTheme.textTertiary
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }

        CheckBox {
            id: rightsBox
            objectName: "rightsCheckbox"
            Layout.fillWidth: true
            checked: root.agreed
            onToggled: root.agreed = checked
            focusPolicy: Qt.NoFocus  // Return and Escape stay the sheet's
            indicator: Rectangle {
                objectName: "rightsCheckboxBox"
                x: rightsBox.leftPadding
                y: rightsBox.topPadding + (rightsBox.availableHeight - height) / 2
                implicitWidth: 16
                implicitHeight: 16
                radius: 3
                color: rightsBox.checked ? AppTheme.coral : "transparent"
                border.width: 1
                border.color: rightsBox.checked ? AppTheme.coral : AppTheme.textTertiary
                Text {
                    anchors.centerIn: parent
                    visible: rightsBox.checked
                    text: "\u2713"
                    color: AppTheme.textPrimary
                    font.pixelSize: 12
                    font.bold: true
                }
            }
            contentItem: Text {
                leftPadding: rightsBox.indicator.width + rightsBox.spacing
                text: qsTr("I confirm I have the legal right to process my content, and that it contains no illegal material, including any sexual content involving minors (CSAM).")
                color: AppTheme.textPrimary
                font.pixelSize: 13
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
            }
        }

        Text {
            objectName: "consentTerms"
            Layout.fillWidth: true
            textFormat: Text.StyledText
            text: qsTr("By continuing, you agree to our <a href=\"%1\">Terms of Service</a> and <a href=\"%2\">Privacy Policy</a>.")
                  .arg(root.termsOfServiceURL).arg(root.privacyPolicyURL)
            color: AppTheme.textTertiary
            linkColor: AppTheme.coral
            font.pixelSize: 12
            wrapMode: Text.Wrap
            onLinkActivated: (link) => DesktopHandOff.openLink(link)
            HoverHandler { cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
        }
        // A link no browser took says so, with its address to copy.
        Text {
            objectName: "consentLinkError"
            Layout.fillWidth: true
            visible: DesktopHandOff.message !== ""
            text: DesktopHandOff.message
            textFormat: Text.PlainText
            color: AppTheme.amber
            font.pixelSize: 12
            wrapMode: Text.WrapAnywhere
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 2
            spacing: 12

            Item { Layout.fillWidth: true }

            SheetButton {
                objectName: "quitButton"
                label: qsTr("Quit")
                onClicked: root.cancel()
            }

            SheetButton {
                objectName: "agreeButton"
                label: qsTr("Agree & Continue")
                prominent: true
                enabled: root.agreed
                onClicked: root.accept()
            }
        }
    }

    // A button whose label is shown as written ("&" is no mnemonic here): standard, or filled
    // with the accent for the default action; drawn dimmed while disabled.
    component SheetButton: Button {
        id: button
        property string label
        property bool prominent: false
        text: label
        focusPolicy: Qt.NoFocus
        padding: 8
        leftPadding: 16
        rightPadding: 16
        opacity: enabled ? 1 : 0.45
        contentItem: Text {
            text: button.label
            color: AppTheme.textPrimary
            font.pixelSize: 13
            font.weight: button.prominent ? Font.DemiBold : Font.Normal
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            textFormat: Text.PlainText
        }
        background: Rectangle {
            implicitHeight: 30
            radius: 6
            color: button.prominent ? AppTheme.coral : Qt.rgba(1, 1, 1, button.down ? 0.22 : 0.12)
            border.width: button.prominent ? 0 : 1
            border.color: Qt.rgba(1, 1, 1, 0.18)
        }
    }
}
