import QtQuick
import QtQuick.Layouts
import Vantorel

// The one-line banner at the top of a window while the proxy worker cannot read the folders of
// some originals: it names how many and the first, grants access through the folder chooser
// and can be dismissed until the worker's list changes again.
Rectangle {
    id: banner
    objectName: "proxyAccessBanner"

    property var access: null
    // Qt Quick's folder chooser unless another is injected.
    property var chooser: folderDialog
    property bool initiallyDismissed: false
    readonly property alias model: bannerModel
    signal granted()

    ProxyAccessBannerModel {
        id: bannerModel
        access: banner.access
        chooser: banner.chooser
        dismissed: banner.initiallyDismissed
        onGranted: banner.granted()
    }
    FolderDialogChooser { id: folderDialog }

    visible: bannerModel.visible
    implicitHeight: visible ? row.implicitHeight + 20 : 0
    color: Qt.rgba(AppTheme.accent.r, AppTheme.accent.g, AppTheme.accent.b, 0.12)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        SymbolText {
            symbol: "lock.open.fill"
            size: 16
            color: AppTheme.accent
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: "Grant access to build proxies"
                color: AppTheme.white
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "proxyAccessDetail"
                Layout.fillWidth: true
                text: bannerModel.detailLine
                color: AppTheme.textSecondary
                font.pixelSize: 11
                elide: Text.ElideMiddle
                maximumLineCount: 1
                textFormat: Text.PlainText
            }
        }
        Item { Layout.minimumWidth: 8 }
        Rectangle {
            objectName: "proxyAccessGrant"
            implicitWidth: grantLabel.implicitWidth + 20
            implicitHeight: 24
            radius: 6
            color: AppTheme.controlFill
            border.color: AppTheme.hairline
            Text {
                id: grantLabel
                anchors.centerIn: parent
                text: "Grant access…"
                color: AppTheme.textPrimary
                font.pixelSize: 11
                font.weight: Font.Medium
            }
            TapHandler { onTapped: bannerModel.grantAccess() }
        }
        SymbolText {
            objectName: "proxyAccessDismiss"
            symbol: "xmark"
            size: 10
            font.weight: Font.DemiBold
            color: AppTheme.textSecondary
            readonly property string helpText: "Dismiss (reappears if more folders need access)"
            HoverHandler { id: dismissHover }
            TapHandler { onTapped: bannerModel.dismissed = true }
            ToolTipText {
                objectName: "proxyAccessDismissHelp"
                anchors.right: parent.right
                shown: dismissHover.hovered
                text: parent.helpText
            }
        }
    }

    // The divider hairline along the bottom edge, at a further 60 % opacity.
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 0.5
        color: Qt.rgba(AppTheme.hairline.r, AppTheme.hairline.g, AppTheme.hairline.b, AppTheme.hairline.a * 0.6)
    }
}
