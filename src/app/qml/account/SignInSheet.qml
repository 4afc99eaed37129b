import QtQuick
import QtQuick.Layouts
import Vantorel

// The modal sheet in which a signed-out person signs in with e-mail and password, creates an
// account, asks for a reset e-mail or signs in with Apple or Google. It holds only the typed
// texts and the mode; it asks its presenter to take it down (`dismissRequested`) on the close
// button or once the manager turns signed in.
Rectangle {
    id: sheet
    objectName: "signInSheet"

    property var authManager: null
    readonly property alias model: sheetModel
    signal dismissRequested()

    SignInSheetModel {
        id: sheetModel
        authManager: sheet.authManager
        onDismissRequested: sheet.dismissRequested()
    }

    readonly property bool signUp: sheetModel.isSignUp
    readonly property var errorText: authManager ? authManager.errorMessage : null
    // Why no backend can be used, said before the first attempt; once a failure says the same,
    // only the failure shows.
    readonly property string backendNotice: authManager ? authManager.backendNotice : ""

    width: 380
    implicitWidth: 380
    implicitHeight: column.implicitHeight + 48
    color: AppTheme.panel

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "signInTitle"
                    text: sheet.signUp ? "Create Account" : "Sign In"
                    color: AppTheme.textPrimary
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    textFormat: Text.PlainText
                }
                Text {
                    text: qsTr("End-to-end encrypted sync across your devices.")
                    Layout.fillWidth: true
                    color: AppTheme.textSecondary
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
            Rectangle {
                objectName: "signInClose"
                implicitWidth: 28
                implicitHeight: 28
                radius: 7
                color: Qt.rgba(AppTheme.controlFill.r, AppTheme.controlFill.g, AppTheme.controlFill.b,
                               AppTheme.controlFill.a * 0.6)
                Accessible.role: Accessible.Button
                Accessible.name: "Close"
                DrawnGlyph {
                    anchors.centerIn: parent
                    kind: "xmark"
                    size: 12
                    tint: AppTheme.textSecondary
                }
                TapHandler { onTapped: sheetModel.close() }
            }
        }

        Text {
            objectName: "signInBackendNotice"
            visible: sheet.backendNotice !== "" && sheet.errorText !== sheet.backendNotice
            Layout.fillWidth: true
            text: sheet.backendNotice
            color: AppTheme.orange
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                text: "Email"
                color: AppTheme.textSecondary
                font.pixelSize: 12
                font.weight: Font.Medium
            }
            AccountField {
                objectName: "signInEmail"
                Layout.fillWidth: true
                text: sheetModel.email
                input.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText
                onEdited: (value) => sheetModel.email = value
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                text: "Password"
                color: AppTheme.textSecondary
                font.pixelSize: 12
                font.weight: Font.Medium
            }
            AccountField {
                objectName: "signInPassword"
                Layout.fillWidth: true
                secret: true
                // A new password in sign-up mode: no autofill of a stored one.
                input.inputMethodHints: sheet.signUp ? (Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase)
                                                     : (Qt.ImhHiddenText | Qt.ImhNoAutoUppercase)
                property string contentType: sheet.signUp ? "newPassword" : "password"
                text: sheetModel.password
                onEdited: (value) => sheetModel.password = value
            }
        }

        Text {
            objectName: "signInConfirmation"
            visible: sheet.authManager ? sheet.authManager.confirmationPending : false
            Layout.fillWidth: true
            text: "Check your email to confirm your account."
            color: AppTheme.green
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "signInError"
            visible: sheet.errorText !== null && sheet.errorText !== undefined
            Layout.fillWidth: true
            text: visible ? sheet.errorText : ""
            color: AppTheme.orange
            font.pixelSize: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }

        AccountButton {
            objectName: "signInPrimary"
            Layout.fillWidth: true
            implicitHeight: 36
            text: sheet.signUp ? "Create Account" : "Sign In"
            enabled: sheetModel.canSubmit
            onClicked: sheetModel.submit()
        }
        Text {
            objectName: "signInForgot"
            visible: !sheet.signUp
            enabled: !sheetModel.isLoading && sheetModel.backendUsable
            opacity: enabled ? 1 : 0.4
            text: "Forgot password?"
            color: AppTheme.accent
            font.pixelSize: 12
            Layout.alignment: Qt.AlignHCenter
            TapHandler { onTapped: sheetModel.sendPasswordReset() }
        }
        Text {
            objectName: "signInModeSwitch"
            text: sheet.signUp ? "Already have an account? Sign In" : "Don't have an account? Sign Up"
            enabled: sheetModel.backendUsable
            opacity: enabled ? 1 : 0.4
            color: AppTheme.textSecondary
            font.pixelSize: 12
            Layout.alignment: Qt.AlignHCenter
            TapHandler { onTapped: sheetModel.switchMode() }
            textFormat: Text.PlainText
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(1, 1, 1, 0.1)
        }

        Rectangle {
            objectName: "signInApple"
            Layout.fillWidth: true
            implicitHeight: 34
            radius: 8
            color: "white"
            enabled: !sheetModel.isLoading && sheetModel.backendUsable
            opacity: enabled ? 1 : 0.4
            Row {
                anchors.centerIn: parent
                spacing: 6
                DrawnGlyph {
                    kind: "applelogo"
                    size: 14
                    tint: "black"
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: "Sign in with Apple"
                    color: "black"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            TapHandler { onTapped: sheetModel.signInWithApple() }
        }
        Rectangle {
            objectName: "signInGoogle"
            Layout.fillWidth: true
            implicitHeight: 34
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: AppTheme.hairline
            enabled: !sheetModel.isLoading && sheetModel.backendUsable
            opacity: enabled ? 1 : 0.4
            Row {
                anchors.centerIn: parent
                spacing: 8
                DrawnGlyph {
                    kind: "g.circle"
                    size: 14
                    tint: AppTheme.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: "Continue with Google"
                    color: AppTheme.textSecondary
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            TapHandler { onTapped: sheetModel.signInWithGoogle() }
        }
        // The browser may never answer (none opened, or the page was left): the wait can end.
        Text {
            objectName: "signInCancelWeb"
            visible: sheetModel.isWebSignInPending
            text: "Waiting for the browser… Cancel"
            color: AppTheme.accent
            font.pixelSize: 12
            Layout.alignment: Qt.AlignHCenter
            TapHandler { onTapped: sheetModel.cancelWebSignIn() }
        }
    }
}
