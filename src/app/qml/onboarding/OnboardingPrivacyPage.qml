import QtQuick
import Vantorel

// The engine page: on-device or cloud, and for on-device work the model tier. It holds no state:
// every press writes the settings at once, and showing it writes nothing.
Item {
    id: page
    objectName: "onboardingPrivacyPage"
    property bool isActive: false
    // Live bindings to the settings (SettingsBinding), handed over by the pager.
    property QtObject descriptionBackend
    property QtObject embeddingBackend
    property QtObject folderPlannerBackend
    property QtObject processingTier
    property QtObject directorTier

    readonly property bool cloudSelected:
        descriptionBackend ? OnboardingRules.cloudSelected(descriptionBackend.value) : false
    readonly property string highlightedTier:
        OnboardingRules.highlightedTier(processingTier ? processingTier.value : "")

    function chooseEngine(cloud) {
        OnboardingRules.chooseEngine(descriptionBackend, embeddingBackend, folderPlannerBackend, cloud)
    }
    function chooseTier(tier) {
        OnboardingRules.chooseTier(processingTier, directorTier, tier)
    }

    StaggeredReveal { id: localReveal; isActive: page.isActive; delay: 0.25 }
    StaggeredReveal { id: cloudReveal; isActive: page.isActive; delay: 0.35 }

    Column {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 48
        anchors.rightMargin: 48
        y: Math.max(0, (page.height - height) / 3)

        OnboardingHeadline {
            width: parent.width
            title: "Choose your engine."
            subtitle: "How should Vantorel analyze your footage? You can switch anytime in Settings."
            isActive: page.isActive
        }
        Item { width: 1; height: 36 }
        Row {
            id: engines
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(640, parent.width)
            spacing: 16
            readonly property real cardWidth: (width - spacing) / 2
            OnboardingEngineCard {
                objectName: "onDeviceCard"
                width: engines.cardWidth
                icon: "lock.shield"
                title: "On-device"
                badge: "Private"
                rows: ["Runs entirely on this computer with MLX",
                       "Footage stays on your devices — cloud features are opt-in",
                       "No account needed"]
                selected: !page.cloudSelected
                opacity: localReveal.revealOpacity
                transform: Translate { y: localReveal.offset }
                onPressed: page.chooseEngine(false)
            }
            OnboardingEngineCard {
                id: cloudCard
                objectName: "cloudCard"
                width: engines.cardWidth
                icon: "bolt.fill"
                title: "Cloud"
                badge: "Fast"
                rows: ["Heavier models, faster on big libraries",
                       "Sampled frames processed by our cloud",
                       "Needs a Vantorel account"]
                selected: page.cloudSelected
                opacity: cloudReveal.revealOpacity
                transform: Translate { y: cloudReveal.offset }
                onPressed: page.chooseEngine(true)
            }
        }
        Item {
            id: tierSection
            objectName: "tierSection"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(640, parent.width)
            // Fades and slides from its top edge as it comes and goes; the tiers keep their
            // stored values while it is hidden.
            readonly property bool shown: !page.cloudSelected
            visible: opacity > 0
            opacity: shown ? 1 : 0
            height: tierColumn.height + 20
            clip: true
            Behavior on opacity {
                enabled: !Motion.reduceMotion
                NumberAnimation { duration: 300; easing.type: Easing.OutCubic }
            }
            Column {
                id: tierColumn
                y: 20 - (1 - tierSection.opacity) * 20
                width: parent.width
                spacing: 10
                Text {
                    text: "On-device model"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: AppTheme.textTertiary
                }
                Row {
                    id: tiers
                    width: parent.width
                    spacing: 10
                    readonly property real cardWidth: (width - 2 * spacing) / 3
                    Repeater {
                        model: [
                            { tier: "fast", title: "Fast", label: "E2B · 2B", detail: "Fastest · lowest memory use" },
                            { tier: "medium", title: "Medium", label: "E4B · 4B", detail: "Balanced quality & speed" },
                            { tier: "quality", title: "Quality", label: "12B Unified", detail: "Highest quality · more RAM" }
                        ]
                        OnboardingTierCard {
                            required property var modelData
                            objectName: "tierCard_" + modelData.tier
                            anchors.verticalCenter: parent.verticalCenter
                            width: tiers.cardWidth
                            title: modelData.title
                            modelLabel: modelData.label
                            detail: modelData.detail
                            selected: page.highlightedTier === modelData.tier
                            enabled: tierSection.shown
                            onPressed: page.chooseTier(modelData.tier)
                        }
                    }
                }
            }
        }
    }
}
