import QtQuick
import QtQuick.Controls
import Beamup

// What a dialog shows between its title and its buttons, scrolling when the window has less room
// than it needs. Its one child lays out the parts. The dialog is then cut between two whole parts
// (`foldAt`, which ModalDialog asks), never through a field, and the scroll bar stays in view, so
// the user sees that there is more; a control that takes the focus by Tab scrolls into view.
Flickable {
    id: scroller

    // The part that lays out the rest: the one child.
    readonly property Item _body: contentItem.children.length > 0 ? contentItem.children[0] : null

    // The most of its height that shows whole parts only, within `room`.
    function foldAt(room) {
        let shown = 0
        if (_body) {
            for (let i = 0; i < _body.children.length; ++i) {
                const part = _body.children[i]
                const bottom = _body.y + part.y + part.height
                if (part.visible && part.height > 0 && bottom <= room)
                    shown = Math.max(shown, bottom)
            }
        }
        return shown > 0 ? shown : room
    }

    implicitHeight: _body ? _body.implicitHeight + _body.y : 0
    contentHeight: implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {
        objectName: "scrollBar"
        policy: scroller.contentHeight > scroller.height + 0.5 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    }

    ScrollKeeper {
        flickable: scroller
    }
}
