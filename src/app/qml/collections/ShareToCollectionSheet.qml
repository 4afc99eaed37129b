import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The sheet that shares clips into a collection the user owns (ShareToCollectionSheet as
// `sheet`): the collection choice and creation with a scope, the members with the fingerprint
// check, invites and groups, the share button, and the counts once the share is done. Every
// row shown comes from the view model, which takes it from the service's answers.
Rectangle {
    id: root
    objectName: "shareSheet"
    property var sheet: null

    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)
    readonly property color accent: "#fa4245"
    readonly property color orange: "#ff9f0a"
    readonly property color green: "#30d158"
    readonly property color fieldFill: Qt.rgba(0.15, 0.15, 0.15, 1)

    implicitWidth: 560
    implicitHeight: Math.min(760, content.implicitHeight + 48)
    color: Qt.rgba(0.05, 0.05, 0.05, 1)
    radius: 12

    Flickable {
        anchors.fill: parent
        anchors.margins: 24
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: content
            width: parent.width
            spacing: 16

            // Header: title, the promise, close.
            RowLayout {
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Text {
                        objectName: "shareSheetTitle"
                        text: root.sheet ? root.sheet.title : ""
                        color: "white"
                        font.pixelSize: 18
                        font.weight: Font.DemiBold
                        textFormat: Text.PlainText
                    }
                    Text {
                        text: qsTr("End-to-end encrypted. Members stream, they never get your originals.")
                        color: root.grey
                        font.pixelSize: 12
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                    }
                }
                Rectangle {
                    objectName: "shareSheetClose"
                    Layout.alignment: Qt.AlignTop
                    implicitWidth: 28
                    implicitHeight: 28
                    radius: 7
                    color: Qt.rgba(0.15, 0.15, 0.15, 0.6)
                    Accessible.name: qsTr("Close")
                    SymbolText { anchors.centerIn: parent; symbol: "xmark"; size: 12; color: root.grey }
                    TapHandler { onTapped: if (root.sheet) root.sheet.dismiss() }
                }
            }

            Text {
                objectName: "shareSheetSignIn"
                visible: root.sheet !== null && !root.sheet.configured
                text: qsTr("Sign in and enable cloud sync to share clips.")
                color: root.grey
                font.pixelSize: 13
            }

            // The editor, until the share is done.
            ColumnLayout {
                objectName: "shareSheetEditor"
                visible: root.sheet !== null && root.sheet.configured && !root.sheet.hasOutcome
                Layout.fillWidth: true
                spacing: 12

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text { text: qsTr("Collection"); color: root.grey; font.pixelSize: 12; font.weight: Font.Medium }
                    Repeater {
                        model: root.sheet ? root.sheet.collectionRows : []
                        delegate: Item {
                            required property var modelData
                            required property int index
                            objectName: "shareCollectionRow_" + index
                            Layout.fillWidth: true
                            implicitHeight: rowContent.implicitHeight + 8
                            RowLayout {
                                id: rowContent
                                anchors.fill: parent
                                anchors.topMargin: 4
                                anchors.bottomMargin: 4
                                spacing: 8
                                SymbolText {
                                    symbol: modelData.selected ? "checkmark.circle.fill" : "circle"
                                    color: modelData.selected ? root.accent : root.grey
                                    size: 14
                                }
                                Text { text: modelData.name; color: "white"; font.pixelSize: 13; Layout.fillWidth: true; textFormat: Text.PlainText }
                            }
                            TapHandler { onTapped: root.sheet.selectCollection(modelData.collectionID) }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        SharingField {
                            objectName: "newCollectionName"
                            Layout.fillWidth: true
                            placeholder: qsTr("New collection name")
                            text: root.sheet ? root.sheet.newCollectionName : ""
                            onEdited: (t) => root.sheet.newCollectionName = t
                        }
                        Rectangle {
                            objectName: "scopeMenuButton"
                            implicitWidth: Math.min(170, scopeText.implicitWidth + 16)
                            implicitHeight: 28
                            color: "transparent"
                            Text {
                                id: scopeText
                                anchors.fill: parent
                                anchors.margins: 4
                                text: root.sheet ? root.sheet.scopeLabel : ""
                                color: root.accent
                                font.pixelSize: 11
                                elide: Text.ElideRight
                                verticalAlignment: Text.AlignVCenter
                                textFormat: Text.PlainText
                            }
                            TapHandler { onTapped: scopeMenu.popup() }
                            Menu {
                                id: scopeMenu
                                objectName: "scopeMenu"
                                Instantiator {
                                    model: root.sheet ? root.sheet.scopeOptionLabels : []
                                    delegate: MenuItem {
                                        required property var modelData
                                        required property int index
                                        objectName: "scopeOption_" + index
                                        text: modelData
                                        onTriggered: root.sheet.chooseScope(index)
                                    }
                                    onObjectAdded: (i, item) => scopeMenu.insertItem(i, item)
                                    onObjectRemoved: (i, item) => scopeMenu.removeItem(item)
                                }
                            }
                        }
                        SharingButton {
                            objectName: "createCollectionButton"
                            text: qsTr("Create")
                            enabled: root.sheet !== null && root.sheet.canCreate
                            onClicked: root.sheet.createCollection()
                        }
                    }
                    Text {
                        objectName: "scopeNote"
                        visible: root.sheet !== null && root.sheet.showsScopeNote
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: qsTr("New clips matching this scope are added automatically whenever this computer syncs — members will see them without another share step.")
                        color: root.orange
                        font.pixelSize: 11
                    }
                }

                ColumnLayout {
                    objectName: "selectedCollectionBlock"
                    visible: root.sheet !== null && root.sheet.selectedCollectionID !== ""
                    Layout.fillWidth: true
                    spacing: 12
                    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(1, 1, 1, 0.1) }
                    CollectionMembersSection {
                        Layout.fillWidth: true
                        sheet: root.sheet
                    }
                    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(1, 1, 1, 0.1) }
                    RowLayout {
                        Layout.fillWidth: true
                        Item { Layout.fillWidth: true }
                        SharingButton {
                            objectName: "shareButton"
                            prominent: true
                            labelHeight: 32
                            busy: root.sheet !== null && root.sheet.isSharing
                            text: root.sheet ? root.sheet.shareButtonText : ""
                            enabled: root.sheet !== null && !root.sheet.isSharing
                            onClicked: root.sheet.share()
                        }
                    }
                }

                Text {
                    objectName: "shareSheetError"
                    visible: text !== ""
                    text: root.sheet ? root.sheet.lastError : ""
                    color: root.orange
                    font.pixelSize: 12
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }

            // The outcome's counts.
            ColumnLayout {
                objectName: "shareSummary"
                visible: root.sheet !== null && root.sheet.configured && root.sheet.hasOutcome
                Layout.fillWidth: true
                spacing: 10
                Repeater {
                    model: root.sheet ? root.sheet.summaryLines : []
                    delegate: RowLayout {
                        required property var modelData
                        required property int index
                        objectName: "shareSummaryLine_" + index
                        property string text: modelData.text
                        Layout.fillWidth: true
                        spacing: 6
                        SymbolText {
                            visible: index === 0
                            symbol: "checkmark.circle.fill"
                            color: root.green
                            size: 14
                        }
                        Text {
                            text: modelData.text
                            color: modelData.tone === "success" ? root.green : root.orange
                            font.pixelSize: index === 0 ? 13 : 12
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    SharingButton {
                        objectName: "shareDoneButton"
                        prominent: true
                        labelHeight: 30
                        text: qsTr("Done")
                        onClicked: root.sheet.dismiss()
                    }
                }
            }
        }
    }
}
