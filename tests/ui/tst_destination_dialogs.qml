import QtQuick
import QtQuick.Controls
import QtTest
import Beamup
import BeamupTest

Item {
    id: root
    width: 700
    height: 1000

    // What the dialogs answered and which pages they opened, in order.
    property var answers: []
    property var opened: []

    readonly property string key: "live_8812345abcdef"
    readonly property string server: "rtmp://127.0.0.1/live/"
    readonly property string serverError: "That server address doesn't look right. It should start with rtmp:// or rtmps://"
    readonly property string tiktokNote: "Where's TikTok? TikTok lets only accounts it hand-picks, mostly gamers, stream from anything but its own app. Not our rule, and not one TikTok explains. Take it up with TikTok."

    Component {
        id: pickerComponent
        PresetPicker {
            onFinished: kind => root.answers.push(kind)
        }
    }

    Component {
        id: setupComponent
        DestinationSetupDialog {
            id: setupDialog
            // The destination, with a form of the dialog's own as a flow makes one.
            property QtObject destination
            form: StreamKeyForm { connector: setupDialog.destination }
            openUrl: url => root.opened.push(url.toString())
            onFinished: result => root.answers.push(result)
        }
    }

    Component {
        id: freshKeyComponent
        FreshKeyDialog {
            id: freshKeyDialog
            // The destination, with a form of the dialog's own as a flow makes one.
            property QtObject destination
            form: StreamKeyForm { connector: freshKeyDialog.destination }
            openUrl: url => root.opened.push(url.toString())
            onFinished: result => root.answers.push(result)
        }
    }

    TestCase {
        name: "DestinationDialogs"
        when: windowShown

        readonly property var offered: [
            { kind: "facebook", name: "Facebook", summary: "One key, saved once." },
            { kind: "kick", name: "Kick", summary: "One key, saved once. Any Kick account." },
            { kind: "custom", name: "Other", summary: "Any site that gives you a server address and a stream key." },
        ]

        function init() {
            root.answers = []
            root.opened = []
            Rig.setClipboardText("")
        }

        function show(component, properties) {
            const dialog = createTemporaryObject(component, root, properties)
            if (dialog.clipboard)
                Rig.useClock(dialog.clipboard)
            dialog.open()
            tryCompare(dialog, "opened", true)
            return dialog
        }

        function setup(kind, isNew, label) {
            return show(setupComponent, { destination: Rig.streamKeyDestination(kind, label || ""), isNew: isNew })
        }

        function freshKey(kind, canSkip) {
            return show(freshKeyComponent, { destination: Rig.streamKeyDestination(kind), canSkip: canSkip })
        }

        function item(dialog, name) {
            const found = [dialog.header, dialog.contentItem, dialog.footer]
                .map(part => part.objectName === name ? part : findChild(part, name))
                .find(part => part)
            verify(found, name)
            return found
        }

        // The user copies a text and the watcher looks at the clipboard once.
        function copy(text) {
            Rig.setClipboardText(text)
            Rig.advance(600)
        }

        // The user presses outside a dialog that has been open longer than a double-click takes.
        function pressOutside(dialog) {
            tryCompare(dialog, "pastOpeningClick", true)
            mouseClick(root, 4, 4)
        }

        function answered(value) {
            tryCompare(root.answers, "length", 1)
            compare(root.answers[0], value)
        }

        // --- the preset picker

        function test_picker_lists_the_presets() {
            const picker = show(pickerComponent, { presets: offered })
            compare(item(picker, "title").text, "Add a place to go live")
            for (const preset of offered) {
                const entry = item(picker, "preset_" + preset.kind)
                compare(findChild(entry, "name").text, preset.name)
                compare(findChild(entry, "summary").text, preset.summary)
            }
            const note = item(picker, "tiktokNote")
            verify(note.visible)
            compare(note.text, root.tiktokNote)
        }

        function test_picker_note_only_without_tiktok() {
            const picker = show(pickerComponent, {
                presets: offered.concat([{ kind: "tiktok", name: "TikTok", summary: "New key every stream." }])
            })
            verify(!item(picker, "tiktokNote").visible)
        }

        // An entry chooses only once the click that opened the picker can't have a second one:
        // the second click of a double-click lands anywhere, also on an entry.
        function test_picker_answers_data() {
            return [
                { tag: "an entry", action: "kick", answer: "kick" },
                { tag: "an entry at once, then later", action: "kick", atOnce: true, answer: "kick" },
                { tag: "cancel", action: "cancel", answer: null },
                { tag: "escape", action: "escape", answer: null },
                { tag: "outside", action: "outside", answer: null },
            ]
        }

        function test_picker_answers(data) {
            const picker = show(pickerComponent, { presets: offered })
            if (data.action === "cancel") {
                mouseClick(item(picker, "cancel"))
            } else if (data.action === "escape") {
                keyClick(Qt.Key_Escape)
            } else if (data.action === "outside") {
                pressOutside(picker)
            } else {
                if (data.atOnce) {
                    mouseClick(item(picker, "preset_" + data.action))
                    wait(0)
                    compare(root.answers.length, 0, "a click at once chooses nothing")
                    verify(picker.opened)
                }
                tryCompare(picker, "pastOpeningClick", true)
                mouseClick(item(picker, "preset_" + data.action))
            }
            answered(data.answer)
            picker.close()
            wait(0)
            compare(root.answers.length, 1, "answers once")
        }

        // --- the set-up dialog

        function test_setup_per_preset_data() {
            return [
                { tag: "facebook", kind: "facebook", name: "Facebook", server: false, open: true, hint: "e.g. My profile, or your Page name" },
                { tag: "twitch", kind: "twitch", name: "Twitch", server: false, open: true, hint: "Twitch" },
                { tag: "kick", kind: "kick", name: "Kick", server: true, open: true, hint: "Kick" },
                { tag: "tiktok", kind: "tiktok", name: "TikTok", server: true, open: true, hint: "TikTok" },
                { tag: "instagram", kind: "instagram", name: "Instagram", server: true, open: true, hint: "Instagram" },
                { tag: "other", kind: "custom", name: "Other", server: true, open: false, hint: "Other" },
            ]
        }

        function test_setup_per_preset(data) {
            const dialog = setup(data.kind, true)
            compare(item(dialog, "title").text, "Add " + data.name)
            compare(item(dialog, "badge").kind, data.kind)
            compare(item(dialog, "serverField").visible, data.server)
            compare(item(dialog, "openPage").visible, data.open)
            compare(item(dialog, "nameField").placeholderText, data.hint)
            compare(item(dialog, "nameField").text, "")
            compare(item(dialog, "remove").visible, false)
            compare(item(dialog, "note").text, "Your key stays on this computer. It is never sent anywhere except "
                    + (data.kind === "custom" ? "the server you stream to." : data.name + " itself."))
            compare(item(dialog, "stepNumber").text, "1.")
            if (data.server)
                compare(item(dialog, "serverField").placeholderText, "rtmp://…  or  rtmps://…")
            if (data.open) {
                mouseClick(item(dialog, "openPage"))
                compare(root.opened, [dialog.form.setupPage.toString()])
                verify(dialog.opened, "stays open")
            }
            compare(root.answers.length, 0)
        }

        function test_setup_adds_from_the_clipboard() {
            Rig.setClipboardText(root.key)
            const dialog = setup("custom", true)
            const keyField = item(dialog, "keyField")
            const serverField = item(dialog, "serverField")
            Rig.advance(600)
            compare(keyField.text, "", "a key copied before the dialog opened is not filled in")

            copy("  " + root.server + "\n")
            compare(serverField.text, root.server)
            copy(root.key)
            compare(keyField.text, root.key)
            compare(keyField.echoMode, TextInput.Password)

            mouseClick(item(dialog, "save"))
            answered("saved")
            compare(Rig.activeTimers(), 0, "the watcher stops with the dialog")
        }

        function test_setup_fixed_server_takes_a_copied_address_as_key() {
            const dialog = setup("facebook", true)
            copy("rtmps://127.0.0.1:443/rtmp/")
            compare(item(dialog, "keyField").text, "rtmps://127.0.0.1:443/rtmp/")
            copy(root.key)
            compare(item(dialog, "keyField").text, root.key)
        }

        function test_setup_enter_in_the_key_field_saves() {
            const dialog = setup("kick", true)
            item(dialog, "serverField").text = root.server
            const keyField = item(dialog, "keyField")
            keyField.text = root.key
            keyField.forceActiveFocus()
            keyClick(Qt.Key_Return)
            answered("saved")
        }

        function test_setup_shows_and_hides_the_key() {
            const dialog = setup("custom", true)
            const keyField = item(dialog, "keyField")
            const eye = item(dialog, "showKey")
            compare(keyField.echoMode, TextInput.Password)
            compare(eye.tip, "Show")
            mouseClick(eye)
            compare(keyField.echoMode, TextInput.Normal)
            compare(eye.tip, "Hide")
            mouseClick(eye)
            compare(keyField.echoMode, TextInput.Password)
        }

        // Editing shows the name but never the saved server or key; Remove answers at once.
        function test_setup_edit_and_remove() {
            const dialog = setup("kick", false, "My channel")
            compare(item(dialog, "title").text, "Update My channel")
            compare(item(dialog, "nameField").text, "My channel")
            compare(item(dialog, "serverField").text, "")
            compare(item(dialog, "keyField").text, "")
            verify(item(dialog, "remove").visible)
            mouseClick(item(dialog, "remove"))
            answered("removed")
        }

        // The title and the key's note name the service, whatever name the user types ("Other"
        // has no service but the server given); a saved server is never shown again.
        function test_setup_names_data() {
            return [
                { tag: "fixed server", kind: "facebook", isNew: false, label: "Page", typed: "", server: "", title: "Update Page", to: "Facebook itself." },
                { tag: "other, unnamed", kind: "custom", isNew: true, label: "", typed: "", server: "", title: "Add Other", to: "the server you stream to." },
                { tag: "other, named", kind: "custom", isNew: true, label: "", typed: " Studio ", server: "", title: "Add Other", to: "the server you stream to." },
                { tag: "kick, named", kind: "kick", isNew: true, label: "", typed: "Main", server: "", title: "Add Kick", to: "Kick itself." },
                { tag: "other, saved", kind: "custom", isNew: false, label: "Studio", typed: "", server: "",
                  title: "Update Studio", to: "the server you stream to." },
            ]
        }

        function test_setup_names(data) {
            const dialog = setup(data.kind, data.isNew, data.label)
            if (data.typed !== "")
                item(dialog, "nameField").text = data.typed
            compare(item(dialog, "serverField").text, data.server)
            compare(item(dialog, "title").text, data.title)
            compare(item(dialog, "note").text, "Your key stays on this computer. It is never sent anywhere except "
                    + data.to)
        }

        // A name pasted whole is cut at 50 characters.
        function test_setup_name_limit() {
            const dialog = setup("custom", true)
            const field = item(dialog, "nameField")
            Rig.setClipboardText("n".repeat(273))
            field.forceActiveFocus()
            field.paste()
            compare(field.text.length, 50)
        }

        // A failed save's sentence goes as soon as what it was about changes.
        function test_setup_error_clears_when_edited_data() {
            return [
                { tag: "server fixed", kind: "kick", server: "rtmp://", key: root.key, field: "serverField", fixed: root.server,
                  error: root.serverError },
                { tag: "key added", kind: "kick", server: root.server, key: "", field: "keyField", fixed: root.key,
                  error: "Paste the stream key as well." },
            ]
        }

        function test_setup_error_clears_when_edited(data) {
            const dialog = setup(data.kind, true)
            item(dialog, "serverField").text = data.server
            item(dialog, "keyField").text = data.key
            mouseClick(item(dialog, "save"))
            tryCompare(item(dialog, "error"), "text", data.error)
            const field = item(dialog, data.field)
            field.forceActiveFocus()
            field.selectAll()
            keyClick("x")
            compare(item(dialog, "error").text, "")
            verify(!item(dialog, "error").visible)
            field.text = data.fixed
            mouseClick(item(dialog, "save"))
            answered("saved")
        }

        function test_setup_save_at_once_keeps_the_dialog_data() {
            return [
                { tag: "facebook", kind: "facebook", error: "Paste the stream key as well." },
                { tag: "twitch", kind: "twitch", error: "Paste the stream key as well." },
                { tag: "kick", kind: "kick", error: root.serverError },
                { tag: "other", kind: "custom", error: root.serverError },
            ]
        }

        function test_setup_save_at_once_keeps_the_dialog(data) {
            const dialog = setup(data.kind, false, "Saved one")
            item(dialog, "nameField").text = "Renamed"
            mouseClick(item(dialog, "save"))
            tryCompare(item(dialog, "error"), "text", data.error)
            verify(item(dialog, "error").visible)
            verify(item(dialog, "save").enabled)
            verify(dialog.opened)
            compare(item(dialog, "nameField").text, "Renamed", "what the user typed stays")
            compare(root.answers.length, 0)
        }

        function test_setup_closed_without_an_answer_data() {
            return [
                { tag: "escape", action: "escape" },
                { tag: "outside", action: "outside" },
                { tag: "cancel", action: "cancel" },
            ]
        }

        function test_setup_closed_without_an_answer(data) {
            const dialog = setup("custom", true)
            if (data.action === "escape")
                keyClick(Qt.Key_Escape)
            else if (data.action === "outside")
                pressOutside(dialog)
            else
                mouseClick(item(dialog, "cancel"))
            answered(null)
            compare(Rig.activeTimers(), 0)
            copy(root.key)
            compare(item(dialog, "keyField").text, "", "a closed dialog fills nothing")
        }

        // --- this stream's key

        function test_fresh_key_texts() {
            const dialog = freshKey("tiktok", false)
            compare(item(dialog, "title").text, "This stream's TikTok key")
            compare(item(dialog, "badge").kind, "tiktok")
            compare(item(dialog, "paragraph").text,
                    "TikTok gives a new key every stream. Set up your LIVE on TikTok, which just opened in your browser, then press Copy next to the Server URL and the Stream Key. They fill in here by themselves.")
            compare(root.opened, [dialog.form.setupPage.toString()], "opens the service's page as it shows")
            compare(item(dialog, "openAgain").text, "Open TikTok again")
            mouseClick(item(dialog, "openAgain"))
            compare(root.opened.length, 2)
            compare(item(dialog, "serverField").placeholderText, "rtmp://…")
            compare(item(dialog, "keyField").echoMode, TextInput.Password)
            verify(!item(dialog, "peek").visible)
        }

        function test_fresh_key_go_live_waits_for_both_fields() {
            const dialog = freshKey("tiktok", false)
            const keyField = item(dialog, "keyField")
            const goLive = item(dialog, "goLive")
            verify(!goLive.enabled)

            copy(root.key)
            compare(keyField.text, root.key)
            verify(item(dialog, "keyCheck").visible)
            verify(!item(dialog, "serverCheck").visible)
            verify(!goLive.enabled)
            keyField.forceActiveFocus()
            keyClick(Qt.Key_Return)
            wait(0)
            verify(dialog.opened, "Enter does nothing while the server is missing")
            compare(item(dialog, "error").text, "", "no save was tried")
            compare(root.answers.length, 0)

            copy(root.server)
            compare(item(dialog, "serverField").text, root.server)
            verify(item(dialog, "serverCheck").visible)
            verify(goLive.enabled)
            keyField.forceActiveFocus()
            keyClick(Qt.Key_Return)
            answered("ready")
        }

        function test_fresh_key_peek_is_masked_data() {
            return [
                { tag: "short key", key: "abcd1234efgh", shown: "••••••••••••" },
                { tag: "long key", key: "live_123456789_abcdefghijklmn_WXYZ", shown: "…WXYZ" },
            ]
        }

        function test_fresh_key_peek_is_masked(data) {
            const dialog = freshKey("instagram", false)
            item(dialog, "keyField").text = data.key
            verify(item(dialog, "peek").visible)
            compare(item(dialog, "peek").text, data.shown)
        }

        function test_fresh_key_skip_data() {
            return [
                { tag: "can skip", canSkip: true },
                { tag: "can't skip", canSkip: false },
            ]
        }

        function test_fresh_key_skip(data) {
            const dialog = freshKey("instagram", data.canSkip)
            const skip = item(dialog, "skip")
            compare(skip.visible, data.canSkip)
            verify(item(dialog, "cancel").visible)
            if (!data.canSkip)
                return
            compare(skip.text, "Go live without Instagram")
            mouseClick(skip)
            answered("skip")
        }

        // The click that opened a dialog may be the first of a double-click: its second press,
        // outside the dialog, leaves it open. A press outside once that time is past closes the
        // dialogs that close so.
        function test_second_press_of_the_opening_double_click_data() {
            return [
                { tag: "the preset picker", dialog: "picker" },
                { tag: "the set-up dialog", dialog: "setup" },
            ]
        }

        function test_second_press_of_the_opening_double_click(data) {
            const dialog = data.dialog === "picker" ? show(pickerComponent, { presets: offered }) : setup("custom", true)
            mouseClick(root, 4, 4)
            wait(0)
            verify(dialog.opened, "the second press closes nothing")
            compare(root.answers.length, 0)
            pressOutside(dialog)
            answered(null)
            verify(!dialog.opened)
        }

        function test_fresh_key_cancel_and_outside() {
            const dialog = freshKey("tiktok", true)
            pressOutside(dialog)
            wait(0)
            verify(dialog.opened, "a tap outside does not close it")
            mouseClick(item(dialog, "cancel"))
            answered(null)
            compare(Rig.activeTimers(), 0)
        }

        function test_fresh_key_blank_in_a_typed_key() {
            const dialog = freshKey("tiktok", false)
            item(dialog, "serverField").text = root.server
            item(dialog, "keyField").text = "live_1234 abcdefgh"
            verify(item(dialog, "goLive").enabled)
            mouseClick(item(dialog, "goLive"))
            tryCompare(item(dialog, "error"), "text",
                       "That stream key has a space in it, which usually means something extra got copied. Try copying just the key again.")
            verify(dialog.opened)
            verify(item(dialog, "goLive").enabled)
            compare(root.answers.length, 0)
        }
    }
}
