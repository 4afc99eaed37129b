import QtQuick
import QtQuick.Layouts
import Vantorel

// Clips left half processed: how many, with Resume and Dismiss. In the warning look.
Rectangle {
    id: banner
    objectName: "incompleteProcessingBanner"
    property string text
    signal resumeRequested()
    signal dismissRequested()

    implicitHeight: row.implicitHeight + 24
    radius: 10
    color: Qt.rgba(AppTheme.amber.r, AppTheme.amber.g, AppTheme.amber.b, 0.12)
    border.width: 1
    border.color: Qt.rgba(AppTheme.amber.r, AppTheme.amber.g, AppTheme.amber.b, 0.3)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12
        SymbolText {
            symbol: "exclamationmark.triangle.fill"
            size: 14
            color: Qt.rgba(1.0, 0.8, 0.0, 1)
        }
        Text {
            objectName: "incompleteProcessingText"
            Layout.fillWidth: true
            text: banner.text
            elide: Text.ElideRight
            color: AppTheme.white
            font.pixelSize: 14
            font.weight: Font.Medium
            textFormat: Text.PlainText
        }
        BannerButton {
            objectName: "resumeIncompleteButton"
            label: "Resume"
            prominent: true
            onClicked: banner.resumeRequested()
        }
        BannerButton {
            objectName: "dismissIncompleteButton"
            label: "Dismiss"
            onClicked: banner.dismissRequested()
        }
    }

    component BannerButton: Rectangle {
        id: button
        property string label
        property bool prominent: false
        signal clicked()
        implicitWidth: caption.implicitWidth + 24
        implicitHeight: 28
        radius: 6
        color: prominent ? AppTheme.accent : "transparent"
        border.width: 1
        border.color: prominent ? AppTheme.accent : AppTheme.gray40
        Text {
            id: caption
            anchors.centerIn: parent
            text: button.label
            color: AppTheme.white
            font.pixelSize: 13
            font.weight: button.prominent ? Font.DemiBold : Font.Normal
            textFormat: Text.PlainText
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }
        Accessible.role: Accessible.Button
        Accessible.name: label
    }
}
