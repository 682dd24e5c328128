import QtQuick
import QtQuick.Controls
import QtTest
import Beamup

// The colour picker of the graphics page and its colour codes.
Item {
    id: root
    width: 480
    height: 900

    Component {
        id: dialogComponent
        ColorDialog { title: "Panel colour" }
    }

    SignalSpy { id: finishedSpy; signalName: "finished" }

    TestCase {
        name: "ColorDialog"
        when: windowShown

        function open(start) {
            const dialog = createTemporaryObject(dialogComponent, root, { startColor: start })
            finishedSpy.clear()
            finishedSpy.target = dialog
            dialog.open()
            tryVerify(() => dialog.opened)
            return dialog
        }

        function item(parent, name) {
            const found = findChild(parent.contentItem, name)
            verify(found, name)
            return found
        }

        function type(dialog, text) {
            const field = item(dialog, "hexField")
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const c of text)
                keyClick(c)
            return field
        }

        function test_codes_data() {
            return [
                { tag: "opaque", argb: 0xFF3FA9F5, hex: "#3FA9F5" },
                { tag: "alpha dropped", argb: 0x803FA9F5, hex: "#3FA9F5" },
                { tag: "black padded", argb: 0xFF000001, hex: "#000001" },
            ]
        }
        function test_codes(data) {
            compare(ColorCode.hex(data.argb), data.hex)
        }

        function test_parse_data() {
            return [
                { tag: "with sign", text: "#ff8a00", argb: 0xFFFF8A00 },
                { tag: "without sign, blanks around", text: "  FF8A00 ", argb: 0xFFFF8A00 },
                { tag: "sign inside", text: "12#3456", argb: 0xFF123456 },
                { tag: "five digits", text: "ff8a0", argb: null },
                { tag: "seven digits", text: "ff8a000", argb: null },
                { tag: "two signs", text: "##ff8a00", argb: null },
                { tag: "not hex", text: "gg8a00", argb: null },
            ]
        }
        function test_parse(data) {
            compare(ColorCode.parse(data.text), data.argb)
        }

        // Opened with a swatch's colour: its code, its ring, and that colour answered unchanged.
        function test_opens_with_colour() {
            const dialog = open(0xFF3FA9F5)
            compare(item(dialog, "hexField").text, "#3FA9F5")
            compare(item(dialog, "swatch8").border.width, 3)
            compare(item(dialog, "swatch0").border.width, 1)
            mouseClick(item(dialog, "use"))
            compare(finishedSpy.count, 1)
            compare(finishedSpy.signalArguments[0][0], 0xFF3FA9F5)
        }

        // A typed code is taken as typed; a code that isn't one changes nothing, says so, and
        // can't be used until it is whole.
        function test_typed_code_data() {
            return [
                { tag: "lower case, no sign", typed: "ff8a00", kept: "ff8a00", argb: 0xFFFF8A00, whole: true },
                { tag: "pasted with blanks", typed: "ff 8a 00", kept: "ff8a00", argb: 0xFFFF8A00, whole: true },
                { tag: "sign inside", typed: "12#3456", kept: "12#3456", argb: 0xFF123456, whole: true },
                { tag: "two digits", typed: "#12", kept: "#12", argb: 0xFF3FA9F5, whole: false },
                { tag: "emptied", typed: "", kept: "", argb: 0xFF3FA9F5, whole: false },
                { tag: "five digits", typed: "ff8a0", kept: "ff8a0", argb: 0xFF3FA9F5, whole: false },
                { tag: "seven digits after six", typed: "ff8a001", kept: "ff8a001", argb: 0xFFFF8A00, whole: false },
                { tag: "seven digits", typed: "1234567", kept: "1234567", argb: 0xFF123456, whole: false },
            ]
        }
        function test_typed_code(data) {
            const dialog = open(0xFF3FA9F5)
            const use = item(dialog, "use")
            waitForItemPolished(use.parent)
            const before = use.mapToItem(null, 0, 0)
            const field = type(dialog, data.typed)
            // The dialog and its buttons stay where they were as the code's note comes and goes.
            waitForItemPolished(use.parent)
            compare(use.mapToItem(null, 0, 0).y, before.y)
            compare(field.text, data.kept)
            compare(dialog.color, data.argb)
            if (data.argb === 0xFFFF8A00)
                compare(item(dialog, "swatch16").border.width, 3)
            compare(item(dialog, "codeNote").visible, !data.whole)
            compare(item(dialog, "use").enabled, data.whole)
            mouseClick(item(dialog, "use"))
            compare(finishedSpy.count, data.whole ? 1 : 0)
            if (data.whole)
                compare(finishedSpy.signalArguments[0][0], data.argb)
        }

        // A swatch after a half-typed code makes the code whole again.
        function test_swatch_after_partial_code() {
            const dialog = open(0xFF3FA9F5)
            type(dialog, "#12")
            verify(!item(dialog, "use").enabled)
            mouseClick(item(dialog, "swatch17"))
            compare(item(dialog, "hexField").text, "#FF5722")
            verify(!item(dialog, "codeNote").visible)
            mouseClick(item(dialog, "use"))
            compare(finishedSpy.signalArguments[0][0], 0xFFFF5722)
        }

        // A swatch rewrites the code; sliders keep the alpha and read back from the colour.
        function test_swatch_and_sliders() {
            const dialog = open(0x80808080)
            dialog._setComponent("h", 200)
            compare(dialog.hsv.h, 0, "a grey has no hue")
            compare(dialog.color, 0x80808080, "a grey stays grey and keeps its alpha")
            dialog._setComponent("v", 0)
            compare(dialog.hsv.s, 0)
            compare(dialog.hsv.h, 0)
            mouseClick(item(dialog, "swatch17"))
            compare(dialog.color, 0xFFFF5722)
            compare(item(dialog, "hexField").text, "#FF5722")
        }

        // Cancel and Escape answer none.
        function test_cancel_data() {
            return [{ tag: "cancel", escape: false }, { tag: "escape", escape: true }]
        }
        function test_cancel(data) {
            const dialog = open(0xFF3FA9F5)
            mouseClick(item(dialog, "swatch0"))
            if (data.escape)
                keyClick(Qt.Key_Escape)
            else
                mouseClick(item(dialog, "cancel"))
            tryCompare(finishedSpy, "count", 1)
            compare(finishedSpy.signalArguments[0][0], null)
        }
    }
}
