import QtQuick
import QtQuick.Controls
import Beamup

// Placeholder until the welcome page is built.
Page {
    // "Get started": the page is to close with this choice.
    signal finished(string choice)
}
