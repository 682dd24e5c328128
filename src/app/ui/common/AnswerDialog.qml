import QtQuick
import QtQuick.Controls
import Beamup

// A dialog that gives one answer, however it closes: what `answer` was given, else what a
// dialog closed without one gives (`dismissed`).
ModalDialog {
    // Once, when the dialog has closed.
    signal finished(var result)

    // What closing without an answer gives.
    property var dismissed: null

    property var _answer: dismissed
    property bool _finished: false

    function answer(result) {
        _answer = result
        close()
    }

    onClosed: {
        if (_finished)
            return
        _finished = true
        finished(_answer)
    }
}
