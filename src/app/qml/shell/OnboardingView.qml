import QtQuick
import Vantorel

// The first-run onboarding until its own pages exist: one page whose "Get Started" finishes it.
Item {
    id: onboarding
    objectName: "onboardingView"

    property int pageCount: 7
    property int selection: 0
    property bool goingForward: true
    property bool completed: false
    // Once, when the last page is completed (the host's `onFinished`).
    signal finished()

    Rectangle {
        anchors.fill: parent
        color: AppTheme.nearBlack
    }
    GradientRect {
        anchors.fill: parent
        fill: AppTheme.backdropGradient
    }

    Column {
        anchors.centerIn: parent
        spacing: 24
        Text {
            objectName: "onboardingTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Welcome to Vantorel"
            font.pixelSize: 32
            font.bold: true
            color: AppTheme.textPrimary
        }
        Rectangle {
            id: getStarted
            objectName: "getStartedButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: label.implicitWidth + 48
            height: 40
            radius: 20
            color: AppTheme.coral
            Text {
                id: label
                anchors.centerIn: parent
                text: "Get Started"
                font.pixelSize: 14
                font.bold: true
                color: "white"
            }
            MouseArea {
                anchors.fill: parent
                onClicked: onboarding.finish()
            }
        }
    }

    function finish() {
        if (completed) return
        completed = true
        selection = pageCount - 1
        finished()
    }
}
