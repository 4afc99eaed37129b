import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Vantorel

// The settings page's account card: the sign-in invitation while signed out; the account's
// address, sign-out and the new-password form while signed in (also the end of a password
// recovery); under them the manager's error and information rows. The card draws no background.
Item {
    id: card
    objectName: "accountCard"

    property var authManager: null
    readonly property alias model: cardModel

    implicitWidth: 420
    implicitHeight: column.implicitHeight + 48

    AccountCardModel {
        id: cardModel
        authManager: card.authManager
    }

    readonly property bool signedIn: authManager ? authManager.isSignedIn : false
    readonly property var errorText: authManager ? authManager.errorMessage : null
    readonly property var infoText: authManager ? authManager.infoMessage : null

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        spacing: 20

        // Signed out.
        ColumnLayout {
            objectName: "accountSignedOut"
            visible: !card.signedIn
            Layout.fillWidth: true
            spacing: 12

            Text {
                Layout.fillWidth: true
                text: qsTr("Sign in to use cloud analysis and sync your catalog across your devices.")
                color: AppTheme.textSecondary
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            AccountButton {
                objectName: "accountSignInButton"
                Layout.fillWidth: true
                implicitHeight: 40
                symbol: "person.crop.circle"
                text: "Sign In or Create Account"
                onClicked: cardModel.openSignInSheet()
            }
        }

        // Signed in.
        ColumnLayout {
            objectName: "accountSignedIn"
            visible: card.signedIn
            Layout.fillWidth: true
            spacing: 10

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: header.implicitHeight + 24
                radius: 12
                color: Qt.rgba(AppTheme.panel.r, AppTheme.panel.g, AppTheme.panel.b, 0.5)
                border.width: 1
                border.color: Qt.rgba(AppTheme.hairline.r, AppTheme.hairline.g, AppTheme.hairline.b, AppTheme.hairline.a * 0.6)

                RowLayout {
                    id: header
                    anchors.fill: parent
                    anchors.margins: 12
                    SymbolText {
                        symbol: "person.crop.circle.fill"
                        size: 26
                        color: AppTheme.textSecondary
                    }
                    Text {
                        objectName: "accountEmailLine"
                        Layout.fillWidth: true
                        text: cardModel.emailLine
                        color: AppTheme.textPrimary
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        textFormat: Text.PlainText
                    }
                    Button {
                        objectName: "accountSignOutButton"
                        text: "Sign Out"
                        font.pixelSize: 13
                        onClicked: cardModel.signOut()
                        contentItem: Text {
                            text: parent.text
                            font: parent.font
                            color: AppTheme.textSecondary
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            textFormat: Text.PlainText
                        }
                        background: Rectangle {
                            implicitWidth: 72
                            implicitHeight: 26
                            radius: 6
                            color: AppTheme.controlFill
                            border.color: AppTheme.hairline
                        }
                    }
                }
            }

            Text {
                objectName: "accountChangePassword"
                visible: !cardModel.showPasswordForm
                Layout.fillWidth: true
                text: "Change password"
                color: AppTheme.textSecondary
                font.pixelSize: 12
                horizontalAlignment: Text.AlignLeft
                TapHandler { onTapped: cardModel.openChangePassword() }
            }

            ColumnLayout {
                objectName: "accountPasswordForm"
                visible: cardModel.showPasswordForm
                Layout.fillWidth: true
                spacing: 8

                Text {
                    objectName: "accountRecoveryLine"
                    visible: card.authManager ? card.authManager.passwordRecoveryActive : false
                    text: "Finish recovery — set a new password below."
                    color: AppTheme.accent
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
                AccountField {
                    id: newPasswordField
                    objectName: "accountNewPassword"
                    Layout.fillWidth: true
                    secret: true
                    placeholder: "New password (min 6 chars)"
                    // The model's value wins: it empties the field after a successful update.
                    text: cardModel.newPassword
                    onEdited: (value) => cardModel.newPassword = value
                }
                AccountButton {
                    objectName: "accountUpdatePassword"
                    Layout.fillWidth: true
                    implicitHeight: 34
                    text: "Update password"
                    enabled: cardModel.canUpdatePassword
                    onClicked: cardModel.updatePassword()
                }
            }
        }

        MessageRow {
            objectName: "accountErrorRow"
            visible: card.errorText !== null && card.errorText !== undefined
            Layout.fillWidth: true
            symbol: "exclamationmark.triangle.fill"
            tint: AppTheme.orange
            text: visible ? card.errorText : ""
        }
        MessageRow {
            objectName: "accountInfoRow"
            visible: card.infoText !== null && card.infoText !== undefined
            Layout.fillWidth: true
            symbol: "checkmark.circle.fill"
            tint: AppTheme.green
            text: visible ? card.infoText : ""
        }
    }

    // The sign-in sheet, presented while the model asks for it; each presentation starts afresh
    // (the loader makes a new sheet), and any way the popup closes ends the presentation.
    Popup {
        id: signInPopup
        objectName: "accountSignInPopup"
        parent: T.Overlay.overlay
        anchors.centerIn: T.Overlay.overlay
        modal: true
        padding: 0
        visible: cardModel.showSignInSheet
        closePolicy: Popup.CloseOnEscape
        onClosed: cardModel.signInSheetClosed()
        background: null
        contentItem: Loader {
            active: cardModel.showSignInSheet
            sourceComponent: SignInSheet {
                authManager: card.authManager
                onDismissRequested: cardModel.signInSheetClosed()
            }
        }
    }
}
