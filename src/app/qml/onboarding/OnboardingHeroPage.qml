import QtQuick
import QtQuick.Shapes
import Vantorel

// The first page: the breathing logo over the application's promise.
Item {
    id: page
    objectName: "onboardingHeroPage"
    property bool isActive: false
    // Set once the logo is on screen; never cleared for this page.
    property bool glowPulse: false

    StaggeredReveal { id: logoReveal; isActive: page.isActive; delay: 0 }

    Column {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 48
        anchors.rightMargin: 48
        // The free height: one part above, two below.
        y: Math.max(0, (page.height - height) / 3)

        Item {
            id: logoBlock
            objectName: "heroLogoBlock"
            width: parent.width
            height: 300
            Accessible.ignored: true
            opacity: logoReveal.revealOpacity
            transform: Translate { y: logoReveal.offset }
            Component.onCompleted: page.glowPulse = true

            Item {
                id: glow
                objectName: "heroGlow"
                anchors.centerIn: parent
                width: 300
                height: 300
                scale: Motion.reduceMotion ? 1.12 : 0.92
                Shape {
                    anchors.fill: parent
                    ShapePath {
                        strokeWidth: -1
                        fillGradient: RadialGradient {
                            centerX: 150
                            centerY: 150
                            centerRadius: 150
                            focalX: 150
                            focalY: 150
                            GradientStop { position: 0; color: Qt.rgba(AppTheme.orange.r, AppTheme.orange.g, AppTheme.orange.b, 0.2) }
                            GradientStop { position: 1; color: Qt.rgba(AppTheme.orange.r, AppTheme.orange.g, AppTheme.orange.b, 0) }
                        }
                        PathAngleArc { centerX: 150; centerY: 150; radiusX: 150; radiusY: 150; startAngle: 0; sweepAngle: 360 }
                    }
                }
                SequentialAnimation on scale {
                    objectName: "heroGlowPulse"
                    running: page.glowPulse && !Motion.reduceMotion
                    loops: Animation.Infinite
                    NumberAnimation { from: 0.92; to: 1.12; duration: 2400; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 1.12; to: 0.92; duration: 2400; easing.type: Easing.InOutQuad }
                }
            }
            // The logo's coral shadow, 10 points down.
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: 10
                width: 140
                height: 140
                radius: 32
                color: Qt.rgba(AppTheme.coral.r, AppTheme.coral.g, AppTheme.coral.b, 0.12)
            }
            OnboardingLogo {
                objectName: "heroLogo"
                anchors.centerIn: parent
                width: 132
                height: 132
            }
        }
        Item { width: 1; height: 8 }
        OnboardingHeadline {
            objectName: "heroHeadline"
            width: parent.width
            title: "Every shot.\nFound in seconds."
            subtitle: "Vantorel watches your footage and builds a private, searchable catalog of everything you've filmed — right on this computer."
            isActive: page.isActive
        }
    }
}
