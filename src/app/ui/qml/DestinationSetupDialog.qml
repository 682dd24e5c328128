import QtQuick
import QtQuick.Controls
import Beamup

// Placeholder until the destination set-up dialog is built.
Dialog {
    // The stream-key destination being set up (a CustomRtmpConnector).
    property QtObject connector
    property bool isNew: false
    // Opens an address in the default browser.
    property var openUrl: function (url) {}
    // Once, however the dialog closes: "saved", "removed" or null.
    signal finished(var result)
}
