import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The creator profile the director reads in every conversation: the person's own text, edited,
// saved or cleared here, and the director's suggestions for it, which join the profile only when
// the person adds them.
GlassmorphicCard {
    id: card
    objectName: "creatorProfileCard"
    property var model: null  // CreatorProfileModel

    Component.onCompleted: if (model) model.reload()
    onVisibleChanged: if (visible && model) model.reload()

    padding: 24
    contentItem: ColumnLayout {
        spacing: 16
        CardHeader {
            Layout.fillWidth: true
            symbol: "person.crop.circle"
            title: "Creator Profile"
            subtitle: "What the director knows about you and your work. It syncs to your other devices."
        }

        TextArea {
            id: editor
            objectName: "creatorProfileText"
            Layout.fillWidth: true
            Layout.preferredHeight: 120
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            color: AppTheme.textPrimary
            font.pixelSize: 13
            placeholderText: "Nothing yet. Describe your style, platforms and gear."
            placeholderTextColor: AppTheme.textTertiary
            background: Rectangle { radius: 8; color: AppTheme.surfaceFill; border.width: 1; border.color: AppTheme.borderSubtle }
            // The saved text whenever the model reads it back.
            Connections {
                target: card.model
                function onChanged() { if (!card.model.busy) editor.text = card.model.profile }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "creatorProfileError"
                Layout.fillWidth: true
                visible: text !== ""
                text: card.model ? card.model.errorText : ""
                color: AppTheme.red
                font.pixelSize: 12
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Item { Layout.fillWidth: true; visible: !card.model || card.model.errorText === "" }
            CardButton {
                objectName: "creatorProfileClear"
                label: "Clear"
                enabled: card.model !== null && !card.model.busy && (card.model.profile !== "" || editor.text !== "")
                onClicked: card.model.clear()
            }
            CardButton {
                objectName: "creatorProfileSave"
                label: "Save"
                prominent: true
                enabled: card.model !== null && !card.model.busy && editor.text !== card.model.profile
                onClicked: card.model.save(editor.text)
            }
        }

        ColumnLayout {
            objectName: "creatorProfileSuggestions"
            Layout.fillWidth: true
            spacing: 8
            visible: card.model !== null && card.model.proposals.length > 0
            Text {
                text: "Suggested by the director"
                color: AppTheme.textPrimary
                font.pixelSize: 13
                font.weight: Font.DemiBold
                textFormat: Text.PlainText
            }
            Text {
                Layout.fillWidth: true
                text: "Adding a suggestion replaces the profile with its text. Check it first: a web page or a shared title may have put words in the director's mouth."
                color: AppTheme.textSecondary
                font.pixelSize: 12
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Repeater {
                model: card.model ? card.model.proposals : []
                delegate: RowSurface {
                    required property var modelData
                    required property int index
                    objectName: "creatorProfileSuggestion_" + index
                    Layout.fillWidth: true
                    contentItem: RowLayout {
                        spacing: 8
                        Text {
                            objectName: "creatorProfileSuggestionText_" + index
                            Layout.fillWidth: true
                            text: modelData.content
                            color: AppTheme.textPrimary
                            font.pixelSize: 12
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                        }
                        CardButton {
                            objectName: "creatorProfileDismiss_" + index
                            label: "Dismiss"
                            enabled: !card.model.busy
                            onClicked: card.model.dismiss(modelData.id)
                        }
                        CardButton {
                            objectName: "creatorProfileApprove_" + index
                            label: "Add to Profile"
                            prominent: true
                            enabled: !card.model.busy
                            onClicked: card.model.approve(modelData.id)
                        }
                    }
                }
            }
        }
    }
}
