import QtQuick
import QtQuick.Dialogs

// The source-folder chooser on this platform: Qt Quick's folder dialog, one folder at a time
// and not modal, so the window stays usable while it is open. `chosen` hands on a list of one.
QtObject {
    id: chooser
    signal chosen(var folders)
    signal cancelled()

    function open() { dialog.open() }

    property FolderDialog dialog: FolderDialog {
        modality: Qt.NonModal
        onAccepted: {
            const url = selectedFolder.toString()
            chooser.chosen([decodeURIComponent(url.replace(/^file:\/\//, ""))])
        }
        onRejected: chooser.cancelled()
    }
}
