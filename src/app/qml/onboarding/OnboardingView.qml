import QtQuick
import Vantorel

// The first-run introduction: seven pages, one at a time, over the introduction's backdrop,
// with Skip at the top and the dots, Back and the main button at the bottom. Those are the only
// ways to move; `finished` is its one output (the main button on the last page, once per press).
Item {
    id: onboarding
    objectName: "onboardingView"

    readonly property int pageCount: pager.pageCount
    readonly property int selection: pager.selection
    readonly property bool goingForward: pager.goingForward
    // The page on screen (the one being shown, not one sliding out).
    readonly property Item currentPage: pageArea.current ? pageArea.current.page : null
    signal finished()

    OnboardingPager {
        id: pager
        onFinished: onboarding.finished()
        onSelectionChanged: pageArea.show(pager.selection, pager.goingForward, pager.animated)
    }

    // The engine page's settings, live: it reads and writes them, the pager never does.
    SettingsBinding { id: descriptionBackendSetting; key: "settings.cloud.descriptionBackend"; defaultValue: "local" }
    SettingsBinding { id: embeddingBackendSetting; key: "settings.cloud.embeddingBackend"; defaultValue: "local" }
    SettingsBinding { id: folderPlannerBackendSetting; key: "settings.cloud.folderPlannerBackend"; defaultValue: "local" }
    SettingsBinding { id: processingTierSetting; key: "settings.model.processingTier"; defaultValue: "medium" }
    SettingsBinding { id: directorTierSetting; key: "settings.model.directorTier"; defaultValue: "medium" }

    readonly property var pageSpring: OnboardingRules.spring(0.45, 0.85)
    readonly property var dotSpring: OnboardingRules.spring(0.4, 0.8)

    OnboardingBackground {
        anchors.fill: parent
    }

    // Top bar: Skip, on the trailing side.
    Item {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 40 + skip.height
        Item {
            id: skip
            objectName: "skipButton"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.bottom: parent.bottom
            width: skipText.implicitWidth + 20
            height: skipText.implicitHeight + 10
            opacity: pager.onLastPage ? 0 : 1
            enabled: !pager.onLastPage
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            Accessible.role: Accessible.Button
            Accessible.name: "Skip introduction"
            Accessible.onPressAction: pager.skip()
            Text {
                id: skipText
                anchors.centerIn: parent
                text: "Skip"
                font.pixelSize: 14
                font.weight: Font.Medium
                color: AppTheme.textSecondary
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: pager.skip()
            }
        }
    }

    // The page area: only the selected page is built; a page leaving slides out under it, and
    // neither draws over the bars.
    Item {
        id: pageArea
        objectName: "onboardingPageArea"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: topBar.bottom
        anchors.bottom: bottomControls.top
        clip: true

        property Item current: null

        function show(index, forward, animated) {
            const old = current
            current = slotComponent.createObject(pageArea, { index: index })
            if (old) old.leave(forward, animated)
            current.enter(forward, animated)
        }
        Component.onCompleted: current = slotComponent.createObject(pageArea, { index: pager.selection })

        Component {
            id: slotComponent
            Item {
                id: slot
                property int index: 0
                // Off when built; on once the page has been on screen for a frame. A page
                // leaving keeps the value it had.
                property bool isActive: false
                property bool leaving: false
                property bool springing: false
                readonly property Item page: loader.item
                width: pageArea.width
                height: pageArea.height

                function enter(forward, animated) {
                    if (!animated) return
                    springing = false
                    x = forward ? width : -width
                    opacity = 0
                    springing = true
                    x = 0
                    opacity = 1
                }
                function leave(forward, animated) {
                    leaving = true
                    if (!animated) {
                        destroy()
                        return
                    }
                    z = -1
                    springing = true
                    x = forward ? -width : width
                    opacity = 0
                }
                onXChanged: if (leaving && Math.abs(x) >= width) destroy()

                Behavior on x {
                    enabled: slot.springing
                    SpringAnimation { spring: onboarding.pageSpring.spring; damping: onboarding.pageSpring.damping; epsilon: 0.5 }
                }
                Behavior on opacity {
                    enabled: slot.springing
                    SpringAnimation { spring: onboarding.pageSpring.spring; damping: onboarding.pageSpring.damping; epsilon: 0.002 }
                }
                Connections {
                    target: slot.Window.window
                    enabled: !slot.isActive && !slot.leaving
                    function onFrameSwapped() { slot.isActive = true }
                }

                Loader {
                    id: loader
                    anchors.fill: parent
                    sourceComponent: onboarding.pageComponent(slot.index)
                    onLoaded: item.isActive = Qt.binding(() => slot.isActive)
                }
            }
        }
    }

    function pageComponent(index) {
        switch (index) {
        case 0: return heroPage
        case 1: return theaterPage
        case 2: return searchPage
        case 3: return directorPage
        case 4: return syncPage
        case 5: return privacyPage
        default: return finalPage
        }
    }
    Component { id: heroPage; OnboardingHeroPage {} }
    Component { id: theaterPage; OnboardingTheaterPage {} }
    Component { id: searchPage; OnboardingSearchPage {} }
    Component { id: directorPage; OnboardingDirectorPage {} }
    Component { id: syncPage; OnboardingSyncPage {} }
    Component {
        id: privacyPage
        OnboardingPrivacyPage {
            descriptionBackend: descriptionBackendSetting
            embeddingBackend: embeddingBackendSetting
            folderPlannerBackend: folderPlannerBackendSetting
            processingTier: processingTierSetting
            directorTier: directorTierSetting
        }
    }
    Component { id: finalPage; OnboardingFinalPage {} }

    // Bottom controls: the dots over Back, the main button and a twin of Back that keeps the
    // main button centred.
    Column {
        id: bottomControls
        objectName: "onboardingBottomControls"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 36
        spacing: 20

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Repeater {
                model: pager.pageCount
                Item {
                    id: dot
                    required property int index
                    objectName: "pageDot" + index
                    readonly property bool current: pager.selection === index
                    width: current ? 22 : 6
                    height: 6
                    Behavior on width {
                        enabled: !Motion.reduceMotion
                        SpringAnimation { spring: onboarding.dotSpring.spring; damping: onboarding.dotSpring.damping; epsilon: 0.1 }
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: "Page " + (index + 1)
                    Accessible.onPressAction: pager.goToPage(index)
                    Rectangle {
                        anchors.fill: parent
                        radius: 3
                        visible: !dot.current
                        color: AppTheme.gray30
                    }
                    GradientRect {
                        anchors.fill: parent
                        radius: 3
                        visible: dot.current
                        fill: AppTheme.accentGradient
                    }
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -6
                        onClicked: pager.goToPage(dot.index)
                    }
                }
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            Item {
                id: back
                objectName: "backButton"
                anchors.verticalCenter: parent.verticalCenter
                width: backText.implicitWidth + 24
                height: backText.implicitHeight + 16
                opacity: pager.selection === 0 ? 0 : 1
                enabled: pager.selection > 0
                Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                Accessible.role: Accessible.Button
                Accessible.name: "Back"
                Accessible.onPressAction: pager.goBack()
                Text {
                    id: backText
                    anchors.centerIn: parent
                    text: "Back"
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: AppTheme.textSecondary
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: pager.goBack()
                }
            }
            OnboardingGradientButton {
                objectName: "onboardingMainButton"
                anchors.verticalCenter: parent.verticalCenter
                width: 280
                title: pager.onLastPage ? "Get Started" : "Continue"
                onClicked: pager.advance()
            }
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: back.width
                height: back.height
                opacity: 0
            }
        }
    }

    // For tests and the owner: the same moves as the controls.
    function goToPage(index) { pager.goToPage(index) }
}
