import QtQuick
import Vantorel

// The scanner page while a run is under way: the projector theatre, field for field.
TheaterProgressView {
    objectName: "scanningView"
    // Accepted; nothing drawn depends on the phase or the category count.
    property string currentPhase: "finding"
    property int categories: 0
    property int videosFound: 0
    property int analyzed: 0
    totalFiles: videosFound
    processedFiles: analyzed
}
