import QtQuick
import QtQuick.Window

// Keeps what a scrolling area shows where the user left it while its size or its content changes:
// - After the area takes a new size (the window resized), the part of its content that was at its
//   top edge when the user last scrolled is brought back there, as far as the content scrolls: a
//   window made large and small again shows what it showed.
// - While `holdsUnderPointer`, what lies under a resting pointer stays where it is when something
//   above it grows or shrinks: the content scrolls by as much instead, with room added beyond its
//   ends where it is too short to scroll that far (see `leastContentHeight`). That room goes again
//   once the pointer leaves the area.
// - A control that takes the keyboard's focus by Tab is scrolled into view.
// Everything happens after the layouts have settled and before the frame is drawn, so nothing is
// ever drawn where it moved from.
QtObject {
    id: keeper

    required property Flickable flickable
    property bool holdsUnderPointer: false
    // While it holds what lies under the pointer, the content is to be at least this tall: the
    // flickable's contentHeight takes it (Math.max), so that content getting shorter above the
    // pointer doesn't pull what lies under it along, and content that can't scroll far enough
    // has room below it.
    property real leastContentHeight: 0

    // Where the pointer rests over the area: a handler of the area's own (in its content).
    property HoverHandler _pointer: null
    readonly property Component _hover: Component {
        HoverHandler {}
    }
    Component.onCompleted: _pointer = _hover.createObject(flickable)

    // The size the area was last laid out at.
    property size _size: Qt.size(-1, -1)
    // The item at the area's top edge when the user last scrolled, and how far into it the edge was.
    property var _top: null
    // The item under the resting pointer, and where it stood in the content.
    property var _held: null
    // The keeper itself scrolls the area.
    property bool _scrolling: false

    readonly property Connections _frames: Connections {
        target: keeper.flickable ? keeper.flickable.Window.window : null

        function onAfterAnimating() {
            keeper._settle()
        }

        function onActiveFocusItemChanged() {
            keeper._showFocus()
        }
    }

    // The pointer moves: what lies under it now is what stays put. It is picked only then, and not
    // again as the layouts change (the window tells a resting pointer of what moves under it):
    // between two frames they stand as the user sees them, while in a frame an item just shown
    // may not have its place yet.
    readonly property Connections _moves: Connections {
        target: keeper._pointer

        function onPointChanged() {
            keeper._noteHeld()
        }
    }

    readonly property Connections _scrolls: Connections {
        target: keeper.flickable

        function onContentYChanged() {
            // Only where the user scrolled to counts: not the keeper's own scrolling, nor what a new
            // size did before the keeper brought the top back. What the content brought under the
            // pointer is what stays put now.
            if (!keeper._scrolling && keeper._sized()) {
                keeper._noteTop()
                keeper._held = null
                keeper._noteHeld()
            }
        }
    }

    function _sized() {
        return _size.width === flickable.width && _size.height === flickable.height
    }

    // `item` is still shown in the content; an item gone, or taken out, is not.
    function _inContent(item) {
        let inside = item ? item.parent : null
        while (inside && inside !== flickable.contentItem)
            inside = inside.parent
        return !!inside && item.visible
    }

    // Where `item` stands in the content, as y.
    function _yOf(item) {
        return item.mapToItem(flickable.contentItem, 0, 0).y
    }

    // The deepest visible item at this point of the content; null where there is none.
    function _deepestAt(x, y) {
        let item = flickable.contentItem
        let found = null
        for (;;) {
            const child = item.childAt(x, y)
            if (!child)
                return found
            found = child
            x -= child.x
            y -= child.y
            item = child
        }
    }

    // The item at this point of the content; in a gap between items, the first one a little below.
    function _itemAt(x, y) {
        const here = _deepestAt(x, y)
        if (!here || here.children.length === 0)
            return here
        for (let below = 4; below <= 24; below += 4) {
            const next = _deepestAt(x, y + below)
            if (next && next.children.length === 0)
                return next
        }
        return here
    }

    function _noteTop() {
        const item = _itemAt(flickable.width / 2, flickable.contentY)
        _top = item ? { item: item, offset: flickable.contentY - _yOf(item) } : null
    }

    // Scrolls to `y`, with room beyond the content's ends where it is too short to scroll there.
    function _scrollTo(y) {
        const f = flickable
        _scrolling = true
        if (y < 0)
            f.topMargin = Math.max(f.topMargin, -y)
        if (y > f.contentHeight - f.height)
            leastContentHeight = y + f.height
        f.contentY = y
        _scrolling = false
    }

    // Lets go of the room added beyond the content's ends: what holds nothing in place any more,
    // or all of it when `all`.
    function _release(all) {
        const f = flickable
        _scrolling = true
        f.topMargin = all ? 0 : Math.max(0, Math.min(f.topMargin, -f.contentY))
        if (all)
            leastContentHeight = 0
        _scrolling = false
    }

    function _settle() {
        const f = flickable
        if (!f.visible || f.width <= 0 || f.height <= 0)
            return
        if (!_sized()) {
            _size = Qt.size(f.width, f.height)
            _held = null
            _release(true)
            if (_top && _inContent(_top.item)) {
                const end = Math.max(0, f.contentHeight - f.height)
                _scrolling = true
                f.contentY = Math.max(0, Math.min(end, _yOf(_top.item) + _top.offset))
                _scrolling = false
            }
            return
        }
        const resting = holdsUnderPointer && _pointer && _pointer.hovered && !f.moving && !f.dragging
        if (!resting) {
            _held = null
            _release(true)
            return
        }
        if (_held && _inContent(_held.item)) {
            const moved = _yOf(_held.item) - _held.y
            if (moved !== 0) {
                _scrollTo(f.contentY + moved)
                _held.y += moved
            }
        }
        _release(false)
        // Shorter content above the pointer would pull the content below it up: it stays as tall.
        leastContentHeight = Math.max(leastContentHeight, f.contentHeight)
    }

    function _noteHeld() {
        if (!holdsUnderPointer || !_pointer || !_pointer.hovered) {
            _held = null
            return
        }
        const scene = _pointer.point.scenePosition
        if (_held && _held.scene.x === scene.x && _held.scene.y === scene.y)
            return
        const at = flickable.contentItem.mapFromItem(null, scene)
        const item = _itemAt(at.x, at.y)
        _held = item ? { item: item, y: _yOf(item), scene: Qt.point(scene.x, scene.y) } : null
    }

    // A control given the keyboard's focus by Tab shows whole, with a little of what surrounds it.
    function _showFocus() {
        const window = flickable.Window.window
        const item = window ? window.activeFocusItem : null
        if (!item || (item.focusReason !== Qt.TabFocusReason && item.focusReason !== Qt.BacktabFocusReason)
            || !_inContent(item))
            return
        const margin = 12
        const top = _yOf(item) - margin
        const bottom = _yOf(item) + item.height + margin
        const f = flickable
        const end = Math.max(0, f.contentHeight - f.height)
        let y = f.contentY
        if (bottom > f.contentY + f.height)
            y = bottom - f.height
        if (top < y)
            y = top
        y = Math.max(0, Math.min(end, y))
        if (y !== f.contentY)
            f.contentY = y
    }
}
