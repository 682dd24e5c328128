import QtQuick
import QtQuick.Controls
import Beamup

// The frame every dialog of the screens shares: modal, over the middle of the window when it
// opens, the rest of the window dimmed, drawn on the dialog colour with rounded corners. Once open,
// it grows and shrinks at its top: its bottom edge, and its buttons along it, stay where they are
// as what it shows changes. A new size of the window places it afresh.
Dialog {
    id: dialog

    // Where its bottom edge is to be when it opens, in the window; over the middle when negative.
    property real openingBottom: -1

    // The bottom edge it keeps while open; negative until it has opened.
    property real _bottom: -1
    readonly property real _margin: 24
    readonly property real _room: parent ? parent.height : 0

    function _bottomAtOpening() {
        return openingBottom >= 0 ? openingBottom : (_room + height) / 2
    }

    modal: true
    parent: Overlay.overlay
    x: Math.round(((parent ? parent.width : 0) - width) / 2)
    y: Math.round(Math.max(_margin, Math.min(_room - _margin, _bottom >= 0 ? _bottom : _bottomAtOpening()) - height))

    onAboutToShow: _bottom = -1
    onOpened: _bottom = y + height
    on_RoomChanged: {
        if (_bottom >= 0)
            _bottom = (_room + height) / 2
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)
    }

    background: Rectangle {
        color: Theme.dialog
        radius: Theme.dialogRadius
    }
}
