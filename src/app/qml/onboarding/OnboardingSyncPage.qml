import QtQuick
import Vantorel

OnboardingFeaturePage {
    id: page
    objectName: "onboardingSyncPage"
    title: "One library. Every device."
    subtitle: "Your catalog syncs between this computer and your phone, end-to-end encrypted — only you hold the key."
    SyncDemoCard { width: parent.width; height: implicitHeight; isActive: page.isActive }
}
