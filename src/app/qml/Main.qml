import QtQuick
import Vantorel

// The main window: frameless, with the application's own title bar over the content.
Window {
    id: window
    objectName: "mainWindow"
    title: "Vantorel"
    width: 1280
    height: 864
    visible: true

    WindowChrome {
        id: chrome
        window: window
    }

    TitleBar {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        chrome: chrome
        z: 2
    }

    // What the window shows: the loading screen, the onboarding or the main content. A window
    // without the application object (views under test) shows the main content.
    readonly property var application: typeof tessarineApp !== "undefined" ? tessarineApp : null
    readonly property string rootContent: application ? application.rootContent : "main"
    property string lastRootContent: ""
    onRootContentChanged: {
        if (rootContent !== "loading") titleBar.buttonsShown = true
        if (lastRootContent === "onboarding") onboardingHandOver.restart()
        lastRootContent = rootContent
    }

    Loader {
        id: rootLoader
        objectName: "rootContentLoader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: window.rootContent === "main" ? titleBar.bottom : parent.top
        anchors.bottom: parent.bottom
        sourceComponent: window.rootContent === "loading" ? loadingComponent
                         : window.rootContent === "onboarding" ? onboardingComponent : contentComponent
    }

    // The content that follows the onboarding comes in with an ease-in-out fade of 0.3 s.
    NumberAnimation {
        id: onboardingHandOver
        target: rootLoader
        property: "opacity"
        from: 0
        to: 1
        duration: 300
        easing.type: Easing.InOutQuad
    }

    Component {
        id: loadingComponent
        AppLoadingScreen {
            model: window.application ? window.application.loadingScreen : null
            isLoading: window.application ? window.application.isPrefetching : false
            onQuitRequested: if (typeof appDelegate !== "undefined") appDelegate.requestQuit()
            onHideWindowButtonsRequested: titleBar.buttonsShown = false
        }
    }

    Component {
        id: onboardingComponent
        OnboardingView {
            onFinished: window.application.finishOnboarding()
        }
    }

    Component {
        id: contentComponent
        ContentView {
            // The application sets "libraryPage"; a window without it shows an empty library.
            library: typeof libraryPage !== "undefined" ? libraryPage : null
            detailHost: typeof detailOverlayHost !== "undefined" ? detailOverlayHost : null
            searchModelsPrewarmed: true
            measuredTitlebarHeight: titleBar.height
        }
    }

    // Asked once, over whatever the window shows, until accepted; cancelling quits.
    SafetyConsentView {
        id: consent
        onAccept: window.application.acceptConsent()
        onCancel: if (typeof appDelegate !== "undefined") appDelegate.requestQuit()
    }
    Connections {
        target: window.application
        function onShowAgreementChanged() { window.showConsent() }
    }
    function showConsent() {
        if (application && application.showAgreement) consent.open()
        else consent.close()
    }
    Component.onCompleted: showConsent()

    WindowEdges {
        anchors.fill: parent
        chrome: chrome
        z: 3
    }
}
