import QtQuick
import QtQuick.Controls
import Beamup

// The frame every dialog of the screens shares: modal, over the middle of the window when it
// opens, the rest of the window dimmed, drawn on the dialog colour with rounded corners. Once open,
// it grows and shrinks at its top: its bottom edge, and its buttons along it, stay where they are
// as what it shows changes. A new size of the window places it afresh. It is never wider or taller
// than the window less a margin on each side; what doesn't fit scrolls inside it, cut between two
// whole parts where its content says where (a DialogScroller's `foldAt`).
//
// The click that opened it may be the first of a double-click: a press outside it closes it (as
// its closePolicy says) only once the second press of that double-click can no longer come.
Dialog {
    id: dialog

    // Where its bottom edge is to be when it opens, in the window; over the middle when negative.
    property real openingBottom: -1
    // Its width where the window has room for it.
    property real fullWidth: 440
    // The second press of a double-click that opened it can no longer come.
    readonly property bool pastOpeningClick: !_secondPress.running

    // The bottom edge it keeps while open; negative until it has opened.
    property real _bottom: -1
    readonly property real _margin: 24
    readonly property real _room: parent ? parent.height : 0
    readonly property real _roomAcross: parent ? parent.width : 0
    // Whether its closePolicy closes it on a press outside, kept aside while that waits.
    property bool _closesOnPressOutside: false

    function _bottomAtOpening() {
        return openingBottom >= 0 ? openingBottom : (_room + height) / 2
    }

    modal: true
    parent: Overlay.overlay
    width: Math.min(fullWidth, _roomAcross - 2 * _margin)
    height: {
        const most = _room - 2 * _margin
        if (implicitHeight <= most)
            return implicitHeight
        const content = contentItem
        if (!content || typeof content.foldAt !== "function")
            return most
        // What is not the content (title, buttons, paddings) stays whole.
        const around = implicitHeight - content.implicitHeight
        return around + content.foldAt(most - around)
    }
    x: Math.round((_roomAcross - width) / 2)
    y: Math.round(Math.max(_margin, Math.min(_room - _margin, _bottom >= 0 ? _bottom : _bottomAtOpening()) - height))

    onAboutToShow: {
        _bottom = -1
        if (closePolicy & Popup.CloseOnPressOutside) {
            _closesOnPressOutside = true
            closePolicy &= ~Popup.CloseOnPressOutside
        }
        _secondPress.restart()
    }
    onOpened: _bottom = y + height
    on_RoomChanged: {
        if (_bottom >= 0)
            _bottom = (_room + height) / 2
    }

    // The time a double-click's second press may take.
    readonly property Timer _secondPress: Timer {
        interval: Qt.styleHints.mouseDoubleClickInterval
        onTriggered: {
            if (dialog._closesOnPressOutside)
                dialog.closePolicy |= Popup.CloseOnPressOutside
            dialog._closesOnPressOutside = false
        }
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)
    }

    background: Rectangle {
        color: Theme.dialog
        radius: Theme.dialogRadius
    }
}
