import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The recovery passphrase sheet in one of its four modes. `model` is the card's
// CloudSyncCardModel, which holds the text, the mode and the flow.
ColumnLayout {
    id: sheet
    objectName: "passphraseSheet"
    property var model: null

    width: 380
    spacing: 16

    Text {
        objectName: "sheetTitle"
        Layout.fillWidth: true
        text: sheet.model ? sheet.model.sheetTitle : ""
        color: AppTheme.textPrimary
        font.pixelSize: 18
        font.bold: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    Text {
        objectName: "sheetExplanation"
        Layout.fillWidth: true
        text: sheet.model ? sheet.model.sheetExplanation : ""
        color: AppTheme.textSecondary
        font.pixelSize: 13
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    // A generated key is offered first: no passphrase a person picks is as hard to guess.
    CardButton {
        objectName: "recoveryKeyButton"
        visible: sheet.model !== null && sheet.model.mode !== "recover"
        prominent: !(sheet.model && sheet.model.showsRecoveryKey)
        label: "Use a Generated Recovery Key (Recommended)"
        onClicked: sheet.model.useRecoveryKey()
    }
    Text {
        objectName: "ownPassphraseLabel"
        visible: sheet.model !== null && sheet.model.mode !== "recover"
        Layout.fillWidth: true
        text: "Or type a passphrase of your own:"
        color: AppTheme.textSecondary
        font.pixelSize: 12
        textFormat: Text.PlainText
    }
    CardTextField {
        id: field
        objectName: "passphraseField"
        Layout.preferredWidth: 320
        placeholderText: "Passphrase"
        echoMode: TextInput.Password
        focus: true
        text: sheet.model ? sheet.model.passphrase : ""
        onTextEdited: if (sheet.model) sheet.model.passphrase = text
        // Return submits nothing: only the button does.
        Keys.onReturnPressed: event => event.accepted = true
        Keys.onEnterPressed: event => event.accepted = true
    }
    Text {
        objectName: "passphraseHint"
        visible: text !== ""
        Layout.fillWidth: true
        text: sheet.model ? sheet.model.passphraseHint : ""
        color: AppTheme.textSecondary
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    TextEdit {
        objectName: "recoveryKeyText"
        visible: sheet.model !== null && sheet.model.showsRecoveryKey
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        text: visible ? sheet.model.passphrase : ""
        color: AppTheme.textPrimary
        font.family: "monospace"
        font.pixelSize: 15
    }
    Text {
        objectName: "sheetError"
        visible: text !== ""
        Layout.fillWidth: true
        text: sheet.model ? sheet.model.error : ""
        color: SettingsSupport.tint(AppTheme.red, 0.85)
        font.pixelSize: 12
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    RowLayout {
        Layout.fillWidth: true
        CardButton {
            objectName: "sheetCancelButton"
            label: "Cancel"
            onClicked: sheet.model.cancelSheet()
        }
        Item { Layout.fillWidth: true }
        CardButton {
            objectName: "sheetPrimaryButton"
            prominent: true
            label: sheet.model ? sheet.model.primaryLabel : ""
            enabled: sheet.model !== null && sheet.model.canSubmit
            onClicked: sheet.model.submit()
        }
    }
}
