import QtQuick
import Vantorel

OnboardingFeaturePage {
    id: page
    objectName: "onboardingDirectorPage"
    title: "Direct with words."
    subtitle: "Ask Director for a cut — it finds the clips and builds the edit for you."
    DirectorDemoCard { width: parent.width; height: implicitHeight; isActive: page.isActive }
}
