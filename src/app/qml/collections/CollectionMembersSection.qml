import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The members of the sheet's selected collection with their fingerprints, the invite row (or,
// while someone is under verification, the fingerprint check), the invites still waiting and
// the groups block.
ColumnLayout {
    id: section
    property var sheet: null

    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)
    readonly property color accent: "#fa4245"
    readonly property color orange: "#ff9f0a"
    readonly property color green: "#30d158"

    spacing: 8

    Text { text: qsTr("Members"); color: section.grey; font.pixelSize: 12; font.weight: Font.Medium }

    Repeater {
        model: section.sheet ? section.sheet.memberRows : []
        delegate: RowLayout {
            required property var modelData
            required property int index
            objectName: "memberRow_" + index
            Layout.fillWidth: true
            Layout.preferredWidth: section.width
            spacing: 8
            SymbolText { symbol: "person.fill"; color: section.grey; size: 13 }
            ColumnLayout {
                spacing: 1
                Layout.fillWidth: true
                Text { text: modelData.userID; color: "white"; font.pixelSize: 11; textFormat: Text.PlainText }
                Text {
                    objectName: "memberFingerprint_" + index
                    visible: modelData.fingerprint !== undefined && modelData.fingerprint !== ""
                    text: modelData.fingerprint ?? ""
                    color: modelData.keyChanged ? section.orange : section.grey
                    font.pixelSize: 10
                    font.family: "monospace"
                    textFormat: Text.PlainText
                }
            }
            Item {
                objectName: "removeMember_" + index
                implicitWidth: 18
                implicitHeight: 18
                SymbolText { anchors.centerIn: parent; symbol: "minus.circle"; color: section.orange; size: 15 }
                HoverHandler { id: removeHover }
                ToolTip.visible: removeHover.hovered
                ToolTip.text: qsTr("Removes their access and rotates the collection key: clips shared from now on use a key they don't have. Clips already shared keep their keys until you re-secure them. What they already downloaded stays on their device.")
                TapHandler { onTapped: section.sheet.removeMember(modelData.userID) }
            }
        }
    }

    // The fingerprint check, in place of the invite row.
    Rectangle {
        objectName: "verificationPanel"
        visible: section.sheet !== null && section.sheet.verifying
        Layout.fillWidth: true
        implicitHeight: panel.implicitHeight + 24
        radius: 10
        color: Qt.rgba(1, 1, 1, 0.04)
        FingerprintVerificationPanel {
            id: panel
            anchors.fill: parent
            anchors.margins: 12
            sheet: section.sheet
        }
    }

    ColumnLayout {
        objectName: "inviteBlock"
        visible: section.sheet !== null && !section.sheet.verifying
        Layout.fillWidth: true
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            SharingField {
                objectName: "inviteEmail"
                enabled: section.sheet !== null && section.sheet.lookUpNotice === ""
                Layout.fillWidth: true
                placeholder: qsTr("Invite by email")
                input.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText
                text: section.sheet ? section.sheet.inviteEmail : ""
                onEdited: (t) => section.sheet.inviteEmail = t
            }
            SharingButton {
                objectName: "lookUpButton"
                text: qsTr("Look up")
                enabled: section.sheet !== null && section.sheet.canLookUp
                onClicked: section.sheet.lookUpInvitee()
            }
        }
        Text {
            objectName: "lookUpNotice"
            visible: text !== ""
            text: section.sheet ? section.sheet.lookUpNotice : ""
            color: section.orange
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ColumnLayout {
            objectName: "inviteeNotFound"
            visible: section.sheet !== null && section.sheet.inviteeNotFound
            spacing: 6
            Text {
                text: qsTr("No Vantorel account with cloud sync for that email yet.")
                color: section.orange
                font.pixelSize: 11
            }
            SharingButton {
                objectName: "saveInviteButton"
                text: qsTr("Save invite for later")
                fontSize: 11
                onClicked: section.sheet.saveInviteForLater()
            }
        }
        Text {
            objectName: "savedInviteNotice"
            visible: text !== ""
            text: section.sheet ? section.sheet.savedInviteNotice : ""
            color: section.green
            font.pixelSize: 11
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }

    ColumnLayout {
        objectName: "waitingInvites"
        visible: section.sheet !== null && section.sheet.waitingInvites.length > 0
        Layout.fillWidth: true
        spacing: 6
        Text { text: qsTr("Invited — waiting"); color: section.grey; font.pixelSize: 12; font.weight: Font.Medium }
        Repeater {
            model: section.sheet ? section.sheet.waitingInvites : []
            delegate: RowLayout {
                required property var modelData
                required property int index
                objectName: "waitingInvite_" + index
                Layout.fillWidth: true
                Layout.preferredWidth: section.width
                spacing: 8
                SymbolText { symbol: "hourglass"; color: section.grey; size: 11 }
                Text { text: modelData.email; color: "white"; font.pixelSize: 12; Layout.fillWidth: true; textFormat: Text.PlainText }
                SharingButton {
                    objectName: "verifyAndAdd_" + index
                    visible: modelData.ready
                    text: qsTr("Verify & add")
                    fontSize: 11
                    labelHeight: 24
                    onClicked: section.sheet.beginVerification(modelData.email)
                }
                Item {
                    objectName: "withdrawInvite_" + index
                    visible: !modelData.ready
                    implicitWidth: 16
                    implicitHeight: 16
                    SymbolText { anchors.centerIn: parent; symbol: "xmark.circle"; color: section.grey; size: 14 }
                    HoverHandler { id: withdrawHover }
                    ToolTip.visible: withdrawHover.hovered
                    ToolTip.text: qsTr("Withdraw the invite")
                    TapHandler { onTapped: section.sheet.withdrawInvite(modelData.email) }
                }
            }
        }
    }

    ShareGroupsBlock {
        Layout.fillWidth: true
        sheet: section.sheet
    }
}
