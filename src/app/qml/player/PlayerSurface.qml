import QtQuick
import QtMultimedia

// The video surface of the pane's one player: pictures, aspect fitted on black. Every surface
// registers its sink with the controller, which shows each picture on all of them, so the inline
// and the full-screen player show one player. When it goes, the time observer goes and the
// player pauses.
Item {
    id: surface

    property var controller: null
    property var model: null

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    VideoOutput {
        id: output
        objectName: "playerVideoOutput"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectFit
    }

    function videoSink() { return output.videoSink }

    Component.onCompleted: {
        if (controller)
            controller.registerSurface(output.videoSink)
    }
    Component.onDestruction: {
        if (controller)
            controller.unregisterSurface(output.videoSink)
        if (model)
            model.surfaceDisappeared()
    }
}
