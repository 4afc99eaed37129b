import QtQuick
import QtQuick.Dialogs

// The folder chooser of the proxy access grant on this platform: Qt Quick's folder dialog. In
// Qt 6.4 it picks one folder at a time, so `chosen` hands on a list of one. The dialog has no
// message line; its title carries the message and its accept button the prompt.
QtObject {
    id: chooser
    signal chosen(var folders)
    signal cancelled()

    function open(prompt, message, startFolder) {
        dialog.acceptLabel = prompt
        dialog.title = message
        if (startFolder !== "")
            dialog.currentFolder = "file://" + encodeURI(startFolder)
        dialog.open()
    }

    property FolderDialog dialog: FolderDialog {
        onAccepted: {
            const url = selectedFolder.toString()
            chooser.chosen([decodeURIComponent(url.replace(/^file:\/\//, ""))])
        }
        onRejected: chooser.cancelled()
    }
}
