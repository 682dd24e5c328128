import QtQuick
import QtQuick.Controls
import Beamup

// Placeholder until the per-broadcast stream-key dialog is built.
Dialog {
    // The stream-key destination that needs this broadcast's key (a CustomRtmpConnector).
    property QtObject connector
    property bool canSkip: false
    // Opens an address in the default browser.
    property var openUrl: function (url) {}
    // Once, however the dialog closes: "ready", "skip" or null.
    signal finished(var result)
}
