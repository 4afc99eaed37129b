import QtQuick
import QtQuick.Layouts
import Vantorel

// The director page before a conversation starts: the heading, the suggestion cards (the recent
// card joins from six recent requests on) and the capabilities card. A click sends at once.
Item {
    id: empty
    objectName: "emptyStateView"
    property var popularSearches: []
    property var recentSearches: []
    signal suggestionTapped(string text)

    readonly property bool showRecent: recentSearches.length >= 6
    readonly property real cardWidth: Math.min(900, width - 48)

    implicitWidth: 960
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        width: empty.cardWidth
        spacing: 32

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("What should we cut today?")
                color: "white"
                font.pixelSize: 28
                font.weight: Font.DemiBold
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 500
                text: qsTr("Describe the edit you want. Try \"30s travel montage\" or \"cooking reel with a fast hook\"")
                color: Qt.rgba(0.6, 0.6, 0.6, 1)
                font.pixelSize: 16
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            RowLayout {
                Layout.fillWidth: true
                spacing: 18
                SuggestionCard {
                    objectName: "popularSearchesCard"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    icon: "chart.line.uptrend.xyaxis"
                    iconColor: AppTheme.red
                    title: qsTr("Popular Searches")
                    searches: empty.popularSearches
                    columns: empty.showRecent ? 1 : 2
                    onTapped: (text) => empty.suggestionTapped(text)
                }
                SuggestionCard {
                    objectName: "recentSearchesCard"
                    visible: empty.showRecent
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    icon: "clock"
                    iconColor: Qt.rgba(0.98, 0.77, 0.31, 1)
                    title: qsTr("Recent Searches")
                    searches: empty.recentSearches
                    columns: 1
                    onTapped: (text) => empty.suggestionTapped(text)
                }
            }
            AICapabilitiesCard { Layout.fillWidth: true }
        }
    }
}
