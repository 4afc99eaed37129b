import QtQuick
import Vantorel

// A still of the demonstrations by its resource name ("OnbSceneFrame2").
OnboardingStill {
    objectName: "demoStill"
}
