import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup

// The small building blocks on the page colour: a card, buttons and text fields.
Rectangle {
    readonly property int shots: 1
    function show(index) { focused.forceActiveFocus(); return "all" }

    width: 480
    height: 420
    color: Theme.page

    Card {
        anchors.fill: parent
        anchors.margins: 16

        ColumnLayout {
            width: 416
            spacing: 14

            Label { text: "A card"; color: Theme.text; font.pixelSize: Theme.titleMedium }
            RowLayout {
                spacing: 8
                TonalButton { text: "Copy code"; iconName: "content_copy" }
                TonalButton { text: "End broadcast"; fill: Theme.error; ink: Theme.textOnError }
                TonalButton { text: "Disabled"; enabled: false }
            }
            FilledTextField { Layout.fillWidth: true; placeholderText: "Other" }
            FilledTextField { Layout.fillWidth: true; text: "Storm chase, day 3" }
            FilledTextField { id: focused; Layout.fillWidth: true; text: "Has the focus" }
            RowLayout {
                spacing: 12
                Icon { name: "mic"; color: Theme.primary }
                Icon { name: "visibility" }
                Icon { name: "fullscreen_exit" }
                Icon { name: "signal_cellular_alt_1_bar"; color: "#ffd54f" }
            }
        }
    }
}
