import QtQuick
import Beamup

// The small square that names a destination's service: the service's colour with a white symbol
// or letter. Any kind it doesn't know, compared exactly, gets the grey server badge.
Rectangle {
    id: badge

    // A connector's or preset's kind, or a chat message's platform.
    property string kind
    property real size: 30

    readonly property var look: {
        switch (kind) {
        case "youtube": return { fill: "#ff0033", icon: "play_arrow", letter: "" };
        case "facebook": return { fill: "#1877f2", icon: "facebook", letter: "" };
        case "twitch": return { fill: "#9146ff", icon: "", letter: "T" };
        case "kick": return { fill: "#3ab60f", icon: "", letter: "K" };
        case "tiktok": return { fill: "#111111", icon: "music_note", letter: "" };
        case "instagram": return { fill: "#d62976", icon: "photo_camera", letter: "" };
        default: return { fill: "#5f6368", icon: "dns", letter: "" };
        }
    }

    width: size
    height: size
    radius: 0.26 * size
    color: look.fill
    border.width: kind === "tiktok" ? 1 : 0
    border.color: Qt.rgba(1, 1, 1, 0.24)

    Icon {
        objectName: "symbol"
        anchors.centerIn: parent
        visible: badge.look.icon !== ""
        name: badge.look.icon
        size: Math.round(0.62 * badge.size)
        color: "white"
    }

    Text {
        objectName: "letter"
        anchors.centerIn: parent
        visible: badge.look.letter !== ""
        text: badge.look.letter
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: Math.round(0.5 * badge.size)
        font.weight: 800
    }
}
