import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantorel

// The guarded two-step reset of the catalog: button, confirmation, progress, success and error,
// all from the page model's flags. The confirmation buttons are never disabled: the main
// window's reset refuses by itself while a run is active.
GradientRect {
    id: section
    objectName: "resetDatabaseSection"
    property var model: null

    readonly property bool isResetting: model ? model.isResetting : false
    readonly property bool showConfirmation: model ? model.showConfirmation : false
    readonly property bool resetComplete: model ? model.resetComplete : false
    readonly property var resetError: model ? model.resetError : null
    readonly property bool isBusy: model ? model.isBusy : false

    function openConfirmation() { if (model) model.showConfirmation = true }
    function cancelConfirmation() { if (model) model.showConfirmation = false }

    implicitHeight: column.implicitHeight + 40
    radius: 16
    fill: AppTheme.warmWashGradient
    stroke: SettingsSupport.tint(AppTheme.red, 0.2)
    strokeWidth: 1

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            SymbolText {
                Layout.alignment: Qt.AlignTop
                symbol: "exclamationmark.triangle.fill"
                size: 20
                color: AppTheme.orange
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    Layout.fillWidth: true
                    text: "Reset Local Database"
                    color: AppTheme.textPrimary
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    text: "This permanently deletes all descriptions, analysis data, and indexed information. You'll need to re-scan folders to rebuild the database."
                    color: AppTheme.textSecondary
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
            }
        }

        Rectangle {
            objectName: "resetErrorBanner"
            visible: section.resetError !== null && section.resetError !== undefined
            Layout.fillWidth: true
            implicitHeight: errorRow.implicitHeight + 24
            radius: 12
            color: SettingsSupport.tint(AppTheme.red, 0.12)
            border.width: 1
            border.color: SettingsSupport.tint(AppTheme.red, 0.3)
            RowLayout {
                id: errorRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8
                SymbolText {
                    symbol: "exclamationmark.octagon.fill"
                    size: 14
                    color: SettingsSupport.tint(AppTheme.red, 0.85)
                }
                Text {
                    objectName: "resetErrorText"
                    Layout.fillWidth: true
                    text: section.resetError ?? ""
                    color: SettingsSupport.tint(AppTheme.red, 0.9)
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }
        }

        Rectangle {
            id: resetButton
            objectName: "resetDatabaseButton"
            visible: !section.showConfirmation && !section.resetComplete
            enabled: !section.isResetting && !section.isBusy
            opacity: section.isBusy ? 0.6 : 1
            Layout.fillWidth: true
            implicitHeight: buttonRow.implicitHeight + 24
            radius: 12
            clip: true
            color: SettingsSupport.tint(AppTheme.red, 0.1)
            border.width: 1
            border.color: SettingsSupport.tint(AppTheme.red, 0.35)
            readonly property string label: section.isResetting ? "Resetting Database..."
                                            : section.isBusy ? "Reset Unavailable While Scanning"
                                            : "Reset Database"
            Accessible.role: Accessible.Button
            Accessible.name: label
            Row {
                id: buttonRow
                anchors.centerIn: parent
                spacing: 8
                // A small circular progress mark, scaled to 0.8 about its centre.
                Canvas {
                    objectName: "resetSpinner"
                    visible: section.isResetting
                    width: 16
                    height: 16
                    scale: 0.8
                    anchors.verticalCenter: parent.verticalCenter
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.reset()
                        ctx.lineWidth = 2
                        ctx.lineCap = "round"
                        ctx.strokeStyle = SettingsSupport.tint(AppTheme.red, 0.9)
                        ctx.beginPath()
                        ctx.arc(width / 2, height / 2, width / 2 - 2, 0, Math.PI * 1.5)
                        ctx.stroke()
                    }
                    RotationAnimator on rotation {
                        running: section.isResetting
                        from: 0
                        to: 360
                        duration: 900
                        loops: Animation.Infinite
                    }
                }
                SymbolText {
                    visible: !section.isResetting
                    symbol: "trash.fill"
                    size: 14
                    color: SettingsSupport.tint(AppTheme.red, 0.9)
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "resetDatabaseButtonLabel"
                    text: resetButton.label
                    color: SettingsSupport.tint(AppTheme.red, 0.9)
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                }
            }
            TapHandler { onTapped: section.openConfirmation() }
        }

        ColumnLayout {
            id: confirmation
            objectName: "resetConfirmation"
            readonly property bool shown: section.showConfirmation
            visible: shown || opacity > 0
            opacity: shown ? 1 : 0
            // With reduced motion the block only cross-fades.
            scale: shown || Motion.reduceMotion ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
            Behavior on scale {
                enabled: !Motion.reduceMotion
                NumberAnimation { duration: 200; easing.type: Easing.OutBack }
            }
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: confirmRow.implicitHeight + 32
                radius: 12
                color: SettingsSupport.tint(AppTheme.red, 0.1)
                border.width: 1
                border.color: SettingsSupport.tint(AppTheme.red, 0.3)
                RowLayout {
                    id: confirmRow
                    anchors.centerIn: parent
                    spacing: 8
                    SymbolText {
                        symbol: "exclamationmark.circle.fill"
                        size: 16
                        color: SettingsSupport.tint(AppTheme.red, 0.8)
                    }
                    Text {
                        text: "Are you sure? This action cannot be undone."
                        color: SettingsSupport.tint(AppTheme.red, 0.9)
                        font.pixelSize: 14
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                GradientRect {
                    objectName: "confirmResetButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: yesRow.implicitHeight + 24
                    radius: 12
                    fill: AppTheme.emberGradient
                    Accessible.role: Accessible.Button
                    Accessible.name: "Yes, Reset Database"
                    Row {
                        id: yesRow
                        anchors.centerIn: parent
                        spacing: 8
                        SymbolText {
                            symbol: "trash.fill"
                            size: 14
                            color: AppTheme.white
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: "Yes, Reset Database"
                            color: AppTheme.white
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    TapHandler { onTapped: if (section.model) section.model.performReset() }
                }
                Rectangle {
                    objectName: "cancelResetButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: yesRow.implicitHeight + 24
                    radius: 12
                    color: SettingsSupport.tint(AppTheme.charcoal, 0.6)
                    Accessible.role: Accessible.Button
                    Accessible.name: "Cancel"
                    Text {
                        anchors.centerIn: parent
                        text: "Cancel"
                        color: AppTheme.white
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                    TapHandler { onTapped: section.cancelConfirmation() }
                }
            }
        }

        Rectangle {
            id: success
            objectName: "resetCompleteNotice"
            readonly property bool shown: section.resetComplete
            visible: shown || opacity > 0
            opacity: shown ? 1 : 0
            // With reduced motion the block only cross-fades.
            scale: shown || Motion.reduceMotion ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
            Behavior on scale {
                enabled: !Motion.reduceMotion
                NumberAnimation { duration: 200; easing.type: Easing.OutBack }
            }
            Layout.fillWidth: true
            implicitHeight: successRow.implicitHeight + 32
            radius: 12
            color: SettingsSupport.tint(AppTheme.green, 0.1)
            border.width: 1
            border.color: SettingsSupport.tint(AppTheme.green, 0.3)
            RowLayout {
                id: successRow
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                Rectangle {
                    Layout.preferredWidth: 32
                    Layout.preferredHeight: 32
                    radius: 16
                    color: SettingsSupport.tint(AppTheme.green, 0.2)
                    SymbolText {
                        anchors.centerIn: parent
                        symbol: "checkmark"
                        size: 16
                        font.weight: Font.DemiBold
                        color: AppTheme.green
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        text: "Database Reset Complete"
                        color: SettingsSupport.tint(AppTheme.green, 0.9)
                        font.pixelSize: 14
                        font.weight: Font.Medium
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "All data has been cleared. You can now scan new folders."
                        color: SettingsSupport.tint(AppTheme.green, 0.7)
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
