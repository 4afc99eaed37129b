import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Vantorel

// Qt Quick's own folder dialog as the window uses it: it chooses the folder it shows unless a
// row is clicked (FolderDialogAdapter), and it wears the window's dark colours, not the light
// ones of Qt's Basic style, through its popup's palette (Qt's dialog draws with nothing else).
FolderDialog {
    id: folderDialog

    readonly property FolderDialogAdapter adapter: FolderDialogAdapter {
        dialog: folderDialog
        onPopupChanged: if (popup) { folderDialog.dress(popup); folderDialog.addNewFolderButton(popup) }
    }

    // "New Folder" beside the dialog's own buttons: the folder is made inside the one shown and
    // listed there, for a click to choose it.
    property Component newFolderButton: Component {
        Button {
            objectName: "folderDialogNewFolder"
            text: qsTr("New Folder")
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: {
                FolderPlaces.makeNewFolder(folderDialog.currentFolder.toString())
            }
        }
    }
    function addNewFolderButton(popup) {
        const box = popup.footer
        if (!box || box.addItem === undefined) return
        for (let i = 0; i < box.count; ++i) {
            if (box.itemAt(i).objectName === "folderDialogNewFolder") return
        }
        box.addItem(newFolderButton.createObject(box))
    }

    function dress(popup) {
        const p = popup.palette
        p.window = AppTheme.gray10
        p.windowText = AppTheme.textPrimary
        p.base = AppTheme.gray08
        p.alternateBase = AppTheme.gray10
        p.text = AppTheme.textPrimary
        p.button = AppTheme.gray20
        p.buttonText = AppTheme.textPrimary
        p.brightText = AppTheme.textPrimary
        // The header and the button row are drawn in `light`, the rows' press in `midlight`.
        p.light = AppTheme.gray15
        p.midlight = AppTheme.gray20
        p.mid = AppTheme.gray30
        p.dark = AppTheme.gray30
        p.shadow = "black"
        p.highlight = AppTheme.red
        p.highlightedText = AppTheme.textPrimary
        p.placeholderText = AppTheme.textTertiary
        p.toolTipBase = AppTheme.gray15
        p.toolTipText = AppTheme.textPrimary
        p.disabled.windowText = AppTheme.textQuaternary
        p.disabled.text = AppTheme.textQuaternary
        p.disabled.buttonText = AppTheme.textQuaternary
        p.disabled.button = AppTheme.gray15
        // The path bar's field is a plain rectangle, white unless told otherwise.
        const header = popup.header ? popup.header.contentItem : null
        const children = header ? header.children : []
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (child.upButton !== undefined && child.background) {
                child.background.color = AppTheme.gray08
                child.background.border.color = AppTheme.gray30
                child.background.radius = 6
            }
        }
    }
}
