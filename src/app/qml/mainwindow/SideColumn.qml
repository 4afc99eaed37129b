import QtQuick

// A column that slides in from the leading edge with a fade while `shown`, over the sidebar.
// Its content is made while it is shown or still leaving.
Item {
    id: column
    property bool shown: false
    property Component content: null
    readonly property bool settled: !slide.running && !fade.running

    clip: true
    visible: shown || !settled
    enabled: shown

    Loader {
        id: loader
        width: column.width
        height: column.height
        x: column.shown ? 0 : -column.width
        opacity: column.shown ? 1 : 0
        active: column.visible
        sourceComponent: column.content
        // A spring of 0.35 s, damped almost to rest.
        Behavior on x { NumberAnimation { id: slide; duration: 350; easing.type: Easing.OutCubic } }
        Behavior on opacity { NumberAnimation { id: fade; duration: 350; easing.type: Easing.OutCubic } }
    }
}
