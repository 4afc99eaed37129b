import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The "shared" page (SharedWithMeView as `page`): the collections shared with and by the user,
// the clips of the selected one, removal and re-securing in the user's own collections, and the
// player sheet of a played clip.
Item {
    id: root
    objectName: "sharedWithMeView"
    property var page: null
    // The clip whose re-secure waits for confirmation; empty for none.
    property string resecureTarget: ""

    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)
    readonly property color accent: "#fa4245"

    Column {
        objectName: "sharedSignIn"
        visible: root.page === null || !root.page.configured
        anchors.centerIn: parent
        spacing: 10
        SymbolText { anchors.horizontalCenter: parent.horizontalCenter; symbol: "person.2"; size: 32; color: root.grey }
        Text {
            objectName: "sharedSignInText"
            readonly property string backendNotice: root.page !== null ? root.page.backendNotice : ""
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, Math.max(240, root.width - 64))
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: backendNotice !== "" ? backendNotice
                                       : qsTr("Sign in and enable cloud sync to see collections shared with you.")
            color: root.grey
            font.pixelSize: 13
        }
    }

    RowLayout {
        visible: root.page !== null && root.page.configured
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.preferredWidth: 230
            Layout.maximumWidth: 230
            Layout.fillHeight: true
            Layout.margins: 16
            spacing: 4
            Text {
                text: qsTr("Collections")
                color: root.grey
                font.pixelSize: 12
                font.weight: Font.DemiBold
                Layout.bottomMargin: 6
            }
            Text {
                objectName: "nothingShared"
                visible: root.page !== null && root.page.showsNothingShared
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("Nothing shared yet.\nShare clips from the Library, or ask a friend to add you.")
                color: root.grey
                font.pixelSize: 12
            }
            Repeater {
                model: root.page ? root.page.collectionRows : []
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    objectName: "sharedCollectionRow_" + index
                    Layout.fillWidth: true
                    implicitHeight: rowLabel.implicitHeight + 14
                    radius: 8
                    color: modelData.selected ? Qt.rgba(1, 1, 1, 0.07) : "transparent"
                    RowLayout {
                        id: rowLabel
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 8
                        SymbolText {
                            symbol: modelData.owned ? "folder.badge.person.crop" : "shared.with.you"
                            color: modelData.selected ? root.accent : root.grey
                            size: 16
                        }
                        ColumnLayout {
                            spacing: 1
                            Layout.fillWidth: true
                            Text {
                                text: modelData.name
                                color: "white"
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                                textFormat: Text.PlainText
                            }
                            Text { text: modelData.subtitle; color: root.grey; font.pixelSize: 10; textFormat: Text.PlainText }
                        }
                    }
                    TapHandler { onTapped: root.page.selectCollection(modelData.collectionID) }
                }
            }
            Item { Layout.fillHeight: true }
        }

        Rectangle { Layout.fillHeight: true; implicitWidth: 1; color: Qt.rgba(1, 1, 1, 0.08) }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            visible: root.page !== null && root.page.hasSelection
            Text {
                objectName: "sharedNotice"
                visible: text !== ""
                text: root.page ? root.page.notice : ""
                color: root.accent
                font.pixelSize: 12
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 10
                textFormat: Text.PlainText
            }
            Text {
                objectName: "sharedStreamingNotice"
                visible: text !== "" && root.page !== null && root.page.hasSelection
                text: root.page !== null ? root.page.streamingNotice : ""
                color: root.grey
                font.pixelSize: 12
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 10
                textFormat: Text.PlainText
            }
            Text {
                objectName: "noClips"
                visible: root.page !== null && root.page.hasSelection && root.page.clipCards.length === 0
                text: qsTr("No clips in this collection yet.")
                color: root.grey
                font.pixelSize: 13
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.topMargin: 60
            }
            GridView {
                id: grid
                objectName: "sharedClipGrid"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 16
                clip: true
                readonly property int columns: Math.max(1, Math.floor((width + 14) / (210 + 14)))
                cellWidth: Math.floor(width / columns)
                cellHeight: Math.round((cellWidth - 14) * 9 / 16) + 40
                model: root.page ? root.page.clipCards : []
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    required property var modelData
                    required property int index
                    width: grid.cellWidth
                    height: grid.cellHeight
                    SharedClipCard {
                        objectName: "sharedClipCard_" + index
                        width: parent.width - 14
                        item: modelData
                        opacity: modelData.dimmed ? 0.4 : 1
                        // Playing needs the streaming service; removing a clip does not.
                        onPlay: if (root.page.streamingNotice === "") root.page.play(modelData.clipID)
                        BusyIndicatorDot {
                            anchors.centerIn: parent
                            visible: modelData.dimmed
                        }
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            enabled: root.page.selectedIsOwned
                            onTapped: (point) => cardMenu.popup()
                        }
                        Menu {
                            id: cardMenu
                            objectName: "sharedClipMenu_" + index
                            MenuItem {
                                objectName: "removeFromCollection_" + index
                                text: qsTr("Remove from collection")
                                onTriggered: root.page.removeClip(modelData.clipID)
                            }
                            MenuItem {
                                objectName: "resecureClip_" + index
                                text: qsTr("Re-secure clip…")
                                enabled: !root.page.resecureBusy && root.page.streamingNotice === ""
                                onTriggered: root.resecureTarget = modelData.clipID
                            }
                        }
                    }
                }
            }
        }
    }

    // The re-secure confirmation.
    Rectangle {
        objectName: "resecureConfirmation"
        visible: root.resecureTarget !== ""
        anchors.fill: parent
        z: 10
        color: Qt.rgba(0, 0, 0, 0.45)
        TapHandler { onTapped: root.resecureTarget = "" }
        Rectangle {
            anchors.centerIn: parent
            width: 380
            height: dialog.implicitHeight + 40
            radius: 12
            color: Qt.rgba(0.12, 0.12, 0.12, 1)
            border.color: Qt.rgba(1, 1, 1, 0.12)
            TapHandler {}
            ColumnLayout {
                id: dialog
                anchors.fill: parent
                anchors.margins: 20
                spacing: 12
                Text {
                    text: qsTr("Re-secure this clip?")
                    color: "white"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("Re-encrypts the stream with a fresh key and deletes the old upload. Members you removed lose access to anything they hadn't already downloaded. Takes a re-encode — a few minutes for long clips.")
                    color: root.grey
                    font.pixelSize: 12
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: 10
                    SharingButton {
                        objectName: "resecureCancel"
                        text: qsTr("Cancel")
                        onClicked: root.resecureTarget = ""
                    }
                    SharingButton {
                        objectName: "resecureConfirm"
                        prominent: true
                        text: qsTr("Re-secure — new key + new upload")
                        onClicked: {
                            root.page.beginResecure(root.resecureTarget)
                            root.resecureTarget = ""
                        }
                    }
                }
            }
        }
    }

    // The player sheet of the played clip.
    Loader {
        objectName: "sharedPlayerSlot"
        anchors.fill: parent
        z: 20
        active: root.page !== null && root.page.playerSheet !== null
        sourceComponent: Item {
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.55)
                TapHandler {}
            }
            SharedClipPlayerSheet {
                anchors.centerIn: parent
                sheet: root.page.playerSheet
                onCloseRequested: root.page.stopPlaying()
            }
        }
    }
}
