import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// Share groups: add a saved group's verified people to the collection once it showed who they are,
// or save the current members as a new group.
ColumnLayout {
    id: block
    property var sheet: null

    readonly property color grey: Qt.rgba(0.6, 0.6, 0.6, 1)
    readonly property color accent: "#fa4245"
    readonly property color green: "#30d158"

    spacing: 6

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Text { text: qsTr("Groups"); color: block.grey; font.pixelSize: 12; font.weight: Font.Medium }
        Item { Layout.fillWidth: true }
        Item {
            objectName: "addGroupMenuButton"
            visible: block.sheet !== null && block.sheet.groupMenuItems.length > 0
            implicitWidth: addGroupText.implicitWidth
            implicitHeight: addGroupText.implicitHeight + 4
            Text {
                id: addGroupText
                anchors.centerIn: parent
                text: qsTr("Add group…")
                color: block.accent
                font.pixelSize: 11
            }
            TapHandler { onTapped: groupMenu.popup() }
            Menu {
                id: groupMenu
                objectName: "groupMenu"
                Instantiator {
                    model: block.sheet ? block.sheet.groupMenuItems : []
                    delegate: MenuItem {
                        required property var modelData
                        required property int index
                        objectName: "groupMenuItem_" + index
                        text: modelData.title
                        onTriggered: block.sheet.previewGroup(modelData.groupID)
                    }
                    onObjectAdded: (i, item) => groupMenu.insertItem(i, item)
                    onObjectRemoved: (i, item) => groupMenu.removeItem(item)
                }
            }
        }
    }
    // Who the chosen group adds, before anyone is added.
    ColumnLayout {
        objectName: "groupPreview"
        visible: block.sheet !== null && block.sheet.previewingGroup
        Layout.fillWidth: true
        spacing: 4
        Text {
            objectName: "groupPreviewTitle"
            Layout.fillWidth: true
            text: block.sheet ? block.sheet.groupPreviewTitle : ""
            color: "white"
            font.pixelSize: 11
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Repeater {
            model: block.sheet ? block.sheet.groupPreviewLines : []
            delegate: Text {
                required property var modelData
                required property int index
                objectName: "groupPreviewLine_" + index
                Layout.fillWidth: true
                text: modelData.text
                color: modelData.kind === "adding" ? block.accent : block.grey
                font.pixelSize: 11
                font.family: modelData.kind === "adding" ? "monospace" : Qt.application.font.family
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
        }
        RowLayout {
            spacing: 8
            SharingButton {
                objectName: "cancelGroupShare"
                text: qsTr("Cancel")
                fontSize: 11
                onClicked: block.sheet.cancelGroupShare()
            }
            SharingButton {
                objectName: "confirmGroupShare"
                prominent: true
                text: qsTr("Add them")
                fontSize: 11
                enabled: block.sheet !== null && block.sheet.canConfirmGroup
                onClicked: block.sheet.confirmGroupShare()
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        SharingField {
            objectName: "newGroupName"
            Layout.fillWidth: true
            fieldRadius: 7
            placeholder: qsTr("Save current members as group…")
            text: block.sheet ? block.sheet.newGroupName : ""
            onEdited: (t) => block.sheet.newGroupName = t
        }
        SharingButton {
            objectName: "saveGroupButton"
            text: qsTr("Save")
            fontSize: 11
            enabled: block.sheet !== null && block.sheet.canSaveGroup
            onClicked: block.sheet.saveMembersAsGroup()
        }
    }
    Text {
        objectName: "groupNotice"
        visible: text !== ""
        text: block.sheet ? block.sheet.groupNotice : ""
        color: block.green
        font.pixelSize: 11
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
}
