import QtQuick
import QtQuick.Dialogs
import Vantorel

// The folder chooser of the proxy access grant on this platform: Qt Quick's folder dialog. In
// Qt 6.4 it picks one folder at a time, so `chosen` hands on a list of one. The dialog has no
// message line; its title carries the message and its accept button the prompt. It opens in the
// folder the caller names, else the last one chosen in a chooser of the same `kind`, else the
// Videos folder, else home.
QtObject {
    id: chooser
    property string kind: "folders"
    signal chosen(var folders)
    signal cancelled()

    function open(prompt, message, startFolder) {
        dialog.acceptLabel = prompt
        dialog.title = message
        dialog.currentFolder = FolderPlaces.startFolderUrl(startFolder ? startFolder : "", kind)
        dialog.open()
    }

    property FolderDialog dialog: AppFolderDialog {
        objectName: "folderDialog"
        onAccepted: {
            const url = selectedFolder.toString()
            const folder = decodeURIComponent(url.replace(/^file:\/\//, ""))
            FolderPlaces.remember(chooser.kind, folder)
            chooser.chosen([folder])
        }
        onRejected: chooser.cancelled()
    }
}
