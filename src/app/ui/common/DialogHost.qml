import QtQuick
import Beamup

// Shows the dialogs that flows ask for by name (a DialogRequest) and hands each one's answer back
// once, however the dialog ends: what it gives through `finished(answer)`, or null when it was
// dismissed or the flow closed it. Each name maps to an inline Component whose dialog opens with
// `open()`, closes with `close()` and tells `closed()` once it has gone from the screen, as a
// Popup does.
QtObject {
    id: host

    // Where the dialogs are made: their parent.
    required property Item owner
    // The name of each dialog a flow may ask for, and the Component that makes it.
    required property var dialogs
    // The dialog shown now; null when none is.
    property QtObject shown: null

    function present(request) {
        const component = dialogs[request.dialog]
        const dialog = component ? component.createObject(owner, request.properties) : null
        if (!dialog) {
            request.answer(null)
            return
        }
        let done = false
        const settle = value => {
            if (done)
                return
            done = true
            request.closeRequested.disconnect(closeAsked)
            request.answer(value)
        }
        // Dialogs go with their owner at the latest, unanswered.
        let gone = false
        dialog.Component.destruction.connect(() => {
            gone = true
            settle(null)
        })
        // The flow closes the dialog when it no longer waits on it; it is answered before it goes.
        const closeAsked = () => {
            settle(null)
            if (!gone)
                dialog.close()
        }
        request.closeRequested.connect(closeAsked)
        dialog.finished.connect(settle)
        // A dialog's own answer comes with its closing at the latest; whatever hasn't answered by
        // the next turn was dismissed. The dialog goes at once, before the flow that its answer
        // wakes lets go of what it shows (its form).
        dialog.closed.connect(() => {
            // Also when the owner itself goes.
            if (host && host.shown === dialog)
                host.shown = null
            if (!gone)
                dialog.destroy()
            Qt.callLater(() => settle(null))
        })
        shown = dialog
        dialog.open()
    }
}
