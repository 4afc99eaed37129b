import QtQuick
import QtQuick.Layouts
import Vantorel

// What the director can do: a fixed card without actions.
Rectangle {
    id: card
    implicitWidth: 420
    implicitHeight: row.implicitHeight + 40
    radius: 16
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: Qt.rgba(0.91, 0.43, 0.31, 0.12) }
        GradientStop { position: 1; color: Qt.rgba(AppTheme.red.r, AppTheme.red.g, AppTheme.red.b, 0.12) }
    }
    border.width: 1
    border.color: Qt.rgba(AppTheme.red.r, AppTheme.red.g, AppTheme.red.b, 0.2)

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        spacing: 16
        Rectangle {
            Layout.alignment: Qt.AlignTop
            width: 48
            height: 48
            radius: 12
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.rgba(0.91, 0.43, 0.31, 1) }
                GradientStop { position: 1; color: AppTheme.red }
            }
            SymbolText { anchors.centerIn: parent; symbol: "bolt.fill"; size: 24; color: "white" }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            Text { text: qsTr("Vantorel Capabilities"); color: "white"; font.pixelSize: 18; font.weight: Font.DemiBold }
            CapabilityRow { text: qsTr("Semantic retrieval - finds clips by meaning, not just keywords") }
            CapabilityRow { text: qsTr("Edit planning - builds beats, hooks, and pacing notes") }
            CapabilityRow { text: qsTr("Clip selection - ranks candidates with clip IDs") }
        }
    }

    component CapabilityRow: RowLayout {
        id: capability
        property string text
        Layout.fillWidth: true
        spacing: 8
        Text {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            text: "\u2022"
            color: AppTheme.red
            font.pixelSize: 14
        }
        Text {
            Layout.fillWidth: true
            text: capability.text
            color: Qt.rgba(0.6, 0.6, 0.6, 1)
            font.pixelSize: 14
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }
}
