import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Vantorel

// The one card of the cloud sync section: encrypted catalog sync on this device, the sharing
// key fingerprint, the passphrase sheet and, while the key is here and the cloud-drive folder
// is available, the cross-device proxies. `model` is a CloudSyncCardModel; `chooser` the folder
// chooser of the originals row.
GlassmorphicCard {
    id: card
    objectName: "cloudSyncCard"
    property var model: null
    property var chooser: null
    readonly property bool keyed: model !== null && model.hasKey
    readonly property color failureRed: SettingsSupport.tint("#ff3b30", 0.85)

    padding: 24
    contentItem: ColumnLayout {
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            CardHeader {
                Layout.fillWidth: true
                symbol: "lock.icloud.fill"
                title: "Cloud Sync"
                subtitle: "Encrypted catalog sync across your devices."
            }
            RowLayout {
                visible: card.keyed
                spacing: 8
                Text {
                    objectName: "syncHeaderStatus"
                    text: card.model ? card.model.headerStatus : ""
                    color: AppTheme.red
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "syncHeaderSummary"
                    visible: text !== ""
                    text: card.model ? card.model.headerSummary : ""
                    color: AppTheme.textSecondary
                    font.pixelSize: 12
                    textFormat: Text.PlainText
                }
            }
        }

        // No backend to sync with: said before anything is tried.
        Text {
            objectName: "syncBackendNotice"
            visible: text !== ""
            Layout.fillWidth: true
            text: card.model ? card.model.backendNotice : ""
            color: card.failureRed
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        // --- The key is on this device.
        ColumnLayout {
            objectName: "syncOnBody"
            visible: card.keyed
            Layout.fillWidth: true
            spacing: 16
            Text {
                Layout.fillWidth: true
                text: "Your catalog syncs across your devices, end-to-end encrypted."
                color: AppTheme.textSecondary
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "previewFramesText"
                visible: card.model !== null && card.model.cloudDriveAvailable
                Layout.fillWidth: true
                text: card.model ? card.model.previewFramesText : ""
                color: AppTheme.textSecondary
                font.pixelSize: 12
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            RowLayout {
                objectName: "driveWarning"
                visible: card.model !== null && !card.model.cloudDriveAvailable
                Layout.fillWidth: true
                spacing: 6
                SymbolText { symbol: "exclamationmark.icloud"; size: 12; color: AppTheme.red }
                Text {
                    objectName: "driveWarningText"
                    Layout.fillWidth: true
                    text: card.model ? card.model.driveWarningText : ""
                    color: AppTheme.red
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }
            Text {
                objectName: "storageNotice"
                visible: text !== ""
                Layout.fillWidth: true
                text: card.model ? card.model.storageNotice : ""
                color: AppTheme.red
                font.pixelSize: 12
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Loader {
                objectName: "proxiesSectionSlot"
                Layout.fillWidth: true
                active: card.model !== null && card.model.showsProxies
                visible: active
                sourceComponent: CrossDeviceProxiesSection {
                    model: card.model.proxies
                    chooser: card.chooser
                }
            }
            ColumnLayout {
                objectName: "fingerprintBlock"
                visible: card.model !== null && card.model.fingerprint !== ""
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 4
                Text {
                    text: "Sharing key fingerprint"
                    color: AppTheme.textPrimary
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    text: "When someone shares a collection with you, read this to them so they can verify it's really your key."
                    color: AppTheme.textSecondary
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    spacing: 12
                    Rectangle {
                        implicitWidth: chip.implicitWidth + 20
                        implicitHeight: chip.implicitHeight + 12
                        radius: 8
                        color: SettingsSupport.tint(Qt.rgba(0.15, 0.15, 0.15, 1), 0.3)
                        RowLayout {
                            id: chip
                            anchors.centerIn: parent
                            spacing: 8
                            TextEdit {
                                objectName: "fingerprintText"
                                readOnly: true
                                selectByMouse: true
                                text: card.model ? card.model.fingerprint : ""
                                color: AppTheme.red
                                font.family: "monospace"
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                            }
                            SymbolText {
                                objectName: "copyFingerprintButton"
                                symbol: "doc.on.doc"
                                size: 12
                                color: AppTheme.textSecondary
                                Accessible.role: Accessible.Button
                                Accessible.name: "Copy fingerprint"
                                ToolTip.visible: copyHover.hovered
                                ToolTip.text: "Copy fingerprint"
                                HoverHandler { id: copyHover }
                                TapHandler { onTapped: card.model.copyFingerprint() }
                            }
                        }
                    }
                    FingerprintQRView {
                        objectName: "fingerprintQR"
                        text: card.model ? card.model.fingerprint : ""
                        size: 56
                    }
                }
            }
            RowLayout {
                spacing: 12
                CardButton {
                    objectName: "syncNowButton"
                    label: "Sync now"
                    enabled: card.model !== null && card.model.syncNowEnabled
                    onClicked: card.model.syncNow()
                }
                CardButton {
                    objectName: "setPassphraseButton"
                    label: "Set recovery passphrase"
                    onClicked: card.model.openPassphraseSheet("updateEscrow")
                }
                CardButton {
                    objectName: "disableSyncButton"
                    label: "Disable sync"
                    labelColor: card.failureRed
                    onClicked: card.model.showDisableConfirm = true
                }
            }
            Text {
                objectName: "syncLastError"
                visible: text !== ""
                Layout.fillWidth: true
                text: card.model ? card.model.lastError : ""
                color: card.failureRed
                font.pixelSize: 12
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
        }

        // --- No key on this device.
        ColumnLayout {
            objectName: "keylessBody"
            visible: card.model !== null && !card.keyed
            Layout.fillWidth: true
            spacing: 16
            Text {
                objectName: "keylessText"
                Layout.fillWidth: true
                text: card.model ? card.model.keylessText : ""
                color: AppTheme.textSecondary
                font.pixelSize: 13
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            RowLayout {
                spacing: 12
                CardButton {
                    objectName: "enableSyncButton"
                    prominent: true
                    label: card.model && card.model.busy ? "Working…" : "Enable Sync"
                    enabled: card.model !== null && !card.model.busy
                    onClicked: card.model.enableSync()
                }
                CardButton {
                    objectName: "recoverButton"
                    label: "Recover"
                    enabled: card.model !== null && !card.model.busy
                    onClicked: card.model.recover()
                }
            }
            CardButton {
                objectName: "usePassphraseButton"
                link: true
                label: "Use a recovery passphrase instead"
                labelSize: 12
                labelColor: AppTheme.textSecondary
                onClicked: card.model.openPassphraseSheet("recover")
            }
        }

        Text {
            objectName: "cardError"
            visible: text !== ""
            Layout.fillWidth: true
            text: card.model ? card.model.error : ""
            color: card.failureRed
            font.pixelSize: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }

    Popup {
        objectName: "passphrasePopup"
        parent: T.Overlay.overlay
        anchors.centerIn: T.Overlay.overlay
        modal: true
        visible: card.model !== null && card.model.showPassphrase
        // No dismissal but the sheet's own Cancel.
        closePolicy: Popup.NoAutoClose
        padding: 24
        // The sheet is 380 points wide inside its inset.
        width: 380 + 2 * padding
        // Opaque: the card must not show through a sheet over it.
        background: Rectangle {
            radius: 14
            color: Qt.rgba(0.12, 0.11, 0.10, 1)
            border.width: 1
            border.color: AppTheme.borderSubtle
        }
        contentItem: Loader {
            active: card.model !== null && card.model.showPassphrase
            sourceComponent: PassphraseSheet { model: card.model }
        }
    }

    Popup {
        parent: T.Overlay.overlay
        anchors.centerIn: T.Overlay.overlay
        modal: true
        visible: card.model !== null && card.model.showDisableConfirm
        closePolicy: Popup.CloseOnEscape
        onClosed: if (card.model) card.model.showDisableConfirm = false
        padding: 24
        // Opaque: the card must not show through a sheet over it.
        background: Rectangle {
            radius: 14
            color: Qt.rgba(0.12, 0.11, 0.10, 1)
            border.width: 1
            border.color: AppTheme.borderSubtle
        }
        contentItem: ColumnLayout {
            objectName: "disableConfirmDialog"
            spacing: 12
            Text {
                text: "Disable cloud sync?"
                color: AppTheme.textPrimary
                font.pixelSize: 15
                font.bold: true
            }
            Text {
                Layout.preferredWidth: 380
                text: "Removes the encryption key from this computer and resets sync state. Your encrypted data stays in the cloud — re-enable or recover to reconnect."
                color: AppTheme.textSecondary
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            CardButton {
                objectName: "confirmDisableButton"
                Layout.fillWidth: true
                label: "Disable sync on this computer"
                labelColor: card.failureRed
                onClicked: card.model.confirmDisable()
            }
            CardButton {
                objectName: "cancelDisableButton"
                Layout.fillWidth: true
                label: "Cancel"
                onClicked: card.model.showDisableConfirm = false
            }
        }
    }
}
