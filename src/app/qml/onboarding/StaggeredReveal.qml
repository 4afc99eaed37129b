import QtQuick
import Vantorel

// Where a piece of a page stands for the page's activity: `revealOpacity` and `offset` for the
// content to take. Turning active springs them in after `delay` seconds; turning inactive
// springs them out at once; under reduce motion they change at once. Invisible itself, so a
// positioner lays nothing out for it.
Item {
    id: reveal
    visible: false
    width: 0
    height: 0

    property bool isActive: false
    property real delay: 0
    property real revealOpacity: 0
    property real offset: 0
    property bool springing: false
    property var target: null
    readonly property var settings: OnboardingRules.spring(0.5, 0.8)

    Component.onCompleted: settle(false)
    onIsActiveChanged: settle(true)

    function settle(animate) {
        const s = OnboardingRules.reveal(isActive, Motion.reduceMotion, delay)
        pending.stop()
        if (!animate || !s.animated) {
            springing = false
            revealOpacity = s.opacity
            offset = s.offset
            return
        }
        target = s
        pause.duration = s.delay
        pending.start()
    }

    SequentialAnimation {
        id: pending
        PauseAnimation { id: pause }
        ScriptAction {
            script: {
                reveal.springing = true
                reveal.revealOpacity = reveal.target.opacity
                reveal.offset = reveal.target.offset
            }
        }
    }
    Behavior on revealOpacity {
        enabled: reveal.springing
        SpringAnimation { spring: reveal.settings.spring; damping: reveal.settings.damping; epsilon: 0.002 }
    }
    Behavior on offset {
        enabled: reveal.springing
        SpringAnimation { spring: reveal.settings.spring; damping: reveal.settings.damping; epsilon: 0.05 }
    }
}
