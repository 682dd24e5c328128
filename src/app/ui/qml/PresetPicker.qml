import QtQuick
import QtQuick.Controls
import Beamup

// Placeholder until the preset picker is built.
Dialog {
    // {kind, name, summary} per preset offered.
    property var presets: []
    // Once, however the dialog closes: the chosen preset's kind, or null.
    signal finished(var kind)
}
