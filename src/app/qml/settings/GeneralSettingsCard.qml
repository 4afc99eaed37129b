import QtQuick
import QtQuick.Layouts
import Vantorel

// How often frames are sampled from a clip during analysis; read when a run starts.
GlassmorphicCard {
    id: card
    objectName: "generalSettingsCard"
    property var frameIntervalSeconds: null  // a binding

    padding: 24
    contentItem: ColumnLayout {
        spacing: 16
        CardHeader {
            Layout.fillWidth: true
            symbol: "gearshape.fill"
            title: "General Settings"
            subtitle: "Configure processing and display preferences."
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12
            SettingSliderRow {
                objectName: "frameIntervalRow"
                Layout.fillWidth: true
                title: "Frame sampling interval"
                description: "Controls how often frames are analyzed. Lower values increase quality; higher values speed up processing."
                value: card.frameIntervalSeconds
                from: 0.5
                to: 10.0
                step: 0.5
                formatter: function(v) { return SettingsSupport.frameIntervalLabel(v) }
            }
        }
    }
}
