import QtQuick
import QtQuick.Controls
import Beamup

// Every destination badge at the sizes the screens use.
Rectangle {
    readonly property int shots: 1
    function show(index) { return "all" }

    width: 360
    height: 350
    color: Theme.page

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Repeater {
            model: ["youtube", "facebook", "twitch", "kick", "tiktok", "instagram", "custom"]

            Row {
                required property string modelData
                spacing: 16

                PlatformBadge { kind: modelData; size: 20; anchors.verticalCenter: parent.verticalCenter }
                PlatformBadge { kind: modelData; size: 30; anchors.verticalCenter: parent.verticalCenter }
                PlatformBadge { kind: modelData; size: 36; anchors.verticalCenter: parent.verticalCenter }
                Label { text: modelData; color: Theme.text; anchors.verticalCenter: parent.verticalCenter }
            }
        }
    }
}
