import QtQuick
import QtQuick.Dialogs
import Vantorel

// The source-folder chooser on this platform: Qt Quick's folder dialog, one folder at a time
// and not modal, so the window stays usable while it is open. `chosen` hands on a list of one.
// It opens in the last folder chosen here, else the Videos folder, else home.
QtObject {
    id: chooser
    signal chosen(var folders)
    signal cancelled()

    function open() {
        dialog.currentFolder = FolderPlaces.startFolderUrl("", "source")
        dialog.open()
    }

    property FolderDialog dialog: AppFolderDialog {
        objectName: "sourceFolderDialog"
        title: qsTr("Choose a Folder of Footage to Analyze")
        modality: Qt.NonModal
        onAccepted: {
            const url = selectedFolder.toString()
            const folder = decodeURIComponent(url.replace(/^file:\/\//, ""))
            FolderPlaces.remember("source", folder)
            chooser.chosen([folder])
        }
        onRejected: chooser.cancelled()
    }
}
