import QtQuick
import Vantorel

OnboardingFeaturePage {
    id: page
    objectName: "onboardingSearchPage"
    title: "Find any moment."
    subtitle: "Search in plain language — scenes, subjects, even mood. AI tags every second of every clip."
    SearchDemoCard { width: parent.width; height: implicitHeight; isActive: page.isActive }
}
