import QtQuick
import QtQuick.Layouts
import Beamup

// The microphone's level in one row: an icon, a short bar and, when there is something to say,
// a few words on what the microphone hears, wrapped within the row's width.
RowLayout {
    id: meter

    // 0 to 1, or null while nothing was measured.
    property var level: null
    property bool muted: false
    // The sound is the silence the program put in place of a missing microphone.
    property bool noMicrophone: false
    // Why the sound is the silence the program put in place of a camera's sound that never began;
    // empty when it isn't.
    property string soundLeftOut: ""

    readonly property bool measured: level !== null && level !== undefined
    // What the bar shows, 0 to 1.
    readonly property real value: muted || !measured ? 0 : Math.max(0, Math.min(1, level))
    readonly property color barColor: muted ? Theme.amber : value > 0.9 ? Theme.red : Theme.green
    readonly property string note: muted ? "Muted"
        : soundLeftOut !== "" ? soundLeftOut
        : noMicrophone ? "No microphone, so your stream is silent"
        : !measured ? "Not hearing anything yet"
        : value < 0.05 ? "Silent — is the microphone on?"
        : ""

    spacing: 8
    // A line of the note's height whether it shows or not, so that it comes and goes in place.
    Layout.minimumHeight: Math.ceil(noteMetrics.height)

    FontMetrics {
        id: noteMetrics
        font.pixelSize: Theme.bodyMedium
    }

    Icon {
        objectName: "icon"
        name: meter.muted ? "mic_off" : "graphic_eq"
        size: 18
        color: Theme.hint
    }

    Rectangle {
        objectName: "track"
        implicitWidth: 140
        implicitHeight: 8
        radius: height / 2
        color: Qt.rgba(Theme.hint.r, Theme.hint.g, Theme.hint.b, 0.2)

        Rectangle {
            objectName: "bar"
            width: parent.width * meter.value
            height: parent.height
            radius: height / 2
            visible: width > 0
            color: meter.barColor
        }
    }

    Text {
        objectName: "note"
        Layout.fillWidth: true
        visible: text !== ""
        wrapMode: Text.Wrap
        text: meter.note
        textFormat: Text.PlainText
        color: Theme.hint
        font.pixelSize: Theme.bodyMedium
    }
}
