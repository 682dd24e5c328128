import QtQuick
import QtQuick.Controls
import Beamup

// The frame every dialog of the screens shares: modal, centred over the window, the rest of the
// window dimmed, drawn on the dialog colour with rounded corners.
Dialog {
    modal: true
    anchors.centerIn: Overlay.overlay

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)
    }

    background: Rectangle {
        color: Theme.dialog
        radius: Theme.dialogRadius
    }
}
