import QtQuick
import QtQuick.Controls
import QtTest
import Beamup
import BeamupTest

Item {
    id: root
    width: 640
    height: 2600

    // The controller's views with two qualities to choose from; the main button follows the
    // reason that blocks it, as the controller's does.
    component Fakes: ControllerFakes {
        choices: FakeChoicesView {
            qualityOptions: [
                { name: "p720f30", label: "720p", note: "Good for weak signal" },
                { name: "p1080f30", label: "1080p", note: "Sharp picture for a strong signal" },
            ]
            quality: qualityOptions[0]
            qualityShown: "720p"
            bitrateNote: "needs about 4 Mbit/s upload"
        }
        destinations: FakeDestinationsView {
            canBeamup: blockedReason === null
        }
    }

    // The graphics with one style; `set` keeps what it is given.
    Component {
        id: graphicsComponent
        QtObject {
            property var style: ({
                enabled: true, showLogo: false, showName: false, name: "", showClock: false,
                showTimer: false, location: "off", showSpeed: false, showAlerts: false,
                tickerMessage: "", layoutLabel: "Classic", themeName: "Storm"
            })
            property bool hasLogo: false
            property var updates: []
            function set(fields) { updates = updates.concat([fields]) }
        }
    }

    // A panel over its own view; both go together.
    Component {
        id: fixtureComponent
        Item {
            readonly property var view: fakes.view
            property alias panel: panel

            width: 600
            height: panel.implicitHeight

            Fakes { id: fakes }

            SetupPanel {
                id: panel
                width: 600
                devices: fakes.devices
                choices: fakes.choices
                destinations: fakes.destinations
                broadcast: fakes.broadcast
            }
        }
    }

    Component {
        id: sectionComponent
        Section {
            width: 400
            title: "Where should it go?"
            Rectangle { objectName: "content"; implicitWidth: 10; implicitHeight: 20 }
        }
    }

    SignalSpy { id: beamUpSpy; signalName: "beamUpRequested" }
    SignalSpy { id: titleSpy; signalName: "titleEdited" }
    SignalSpy { id: connectSpy; signalName: "connectRequested" }
    SignalSpy { id: editSpy; signalName: "editRequested" }
    SignalSpy { id: addSpy; signalName: "addRequested" }
    SignalSpy { id: addCameraSpy; signalName: "addCameraRequested" }
    SignalSpy { id: graphicsSpy; signalName: "openGraphicsRequested" }

    readonly property var webcam: ({ id: "v4l2:/dev/video0", name: "USB Webcam", isNetwork: false, isCameraSound: false, isTest: false })
    readonly property var dashcam: ({ id: "beamup:net:cam-1", name: "Dash <b>cam</b>", isNetwork: true, isCameraSound: false, isTest: false })
    readonly property var testPicture: ({ id: "beamup:test-picture", name: "Test picture", isNetwork: false, isCameraSound: false, isTest: true })
    readonly property var headset: ({ id: "pulse:headset", name: "Headset", isNetwork: false, isCameraSound: false, isTest: false })
    readonly property var cameraSound: ({ id: "beamup:camera-sound", name: "Camera sound", isNetwork: false, isCameraSound: true, isTest: false })
    readonly property var silence: ({ id: "beamup:silence", name: "No sound", isNetwork: false, isCameraSound: false, isTest: true })

    TestCase {
        name: "SetupPanel"
        when: windowShown

        function makePanel(viewValues, panelValues) {
            const fixture = createTemporaryObject(fixtureComponent, root)
            verify(fixture)
            const view = fixture.view
            const panel = fixture.panel
            for (const key in viewValues || {})
                view[key] = viewValues[key]
            for (const key in panelValues || {})
                panel[key] = panelValues[key]
            waitForRendering(panel)
            for (const spy of [beamUpSpy, titleSpy, connectSpy, editSpy, addSpy, addCameraSpy, graphicsSpy]) {
                spy.clear()
                spy.target = panel
            }
            return { view: view, panel: panel }
        }

        function item(parent, name) {
            const found = findChild(parent, name)
            verify(found, name)
            return found
        }

        // Whether the item and everything above it up to `top` is visible.
        function shown(top, name) {
            for (let it = item(top, name); it && it !== top; it = it.parent) {
                if (!it.visible)
                    return false
            }
            return true
        }

        function test_section_title() {
            const section = createTemporaryObject(sectionComponent, root)
            const title = item(section, "sectionTitle")
            compare(title.text, "Where should it go?")
            compare(title.font.capitalization, Font.AllUppercase)
            fuzzyCompare(title.font.letterSpacing, 1.1, 0.01)
            compare(title.color, Theme.hint)
            compare(item(section, "content").width, 400, "the content spans the section")
        }

        function test_title_field() {
            const t = makePanel({}, { title: "Storm chase" })
            const field = item(t.panel, "titleField")
            compare(field.text, "Storm chase")
            compare(field.placeholderText, "Give your stream a title")
            field.forceActiveFocus()
            field.cursorPosition = field.text.length
            keyClick(Qt.Key_2)
            compare(titleSpy.count, 1)
            compare(titleSpy.signalArguments[0][0], "Storm chase2")
            field.text = "x".repeat(150)
            compare(field.text.length, 100, "a title takes at most 100 characters")
        }

        function test_no_camera() {
            const t = makePanel({ usingTestPicture: true, blockedReason: "" })
            const picker = item(t.panel, "cameraPicker")
            verify(!picker.enabled)
            compare(item(picker, "shown").text, "No camera found — plug one in and press refresh")
            verify(!shown(t.panel, "cameraLine"))
            verify(!shown(t.panel, "removeCamera"))
            verify(shown(t.panel, "testPictureHint"))
            compare(item(t.panel, "testPictureHint").text,
                    "No camera found, so Beamup will send a test picture with no sound. Plug in a camera and press refresh to use it.")
            verify(!item(t.panel, "micPicker").enabled)
            compare(item(item(t.panel, "micPicker"), "shown").text, "No microphone found")
        }

        function test_choosing_a_camera() {
            const t = makePanel({ cameras: [root.webcam, root.dashcam], camera: root.webcam })
            const picker = item(t.panel, "cameraPicker")
            verify(picker.enabled)
            compare(item(picker, "shown").text, "USB Webcam")
            verify(!shown(t.panel, "testPictureHint"))

            mouseClick(picker)
            tryCompare(picker.popup, "opened", true)
            const entry = picker.popup.contentItem.itemAtIndex(1)
            verify(entry)
            compare(entry.contentItem.textFormat, Text.PlainText)
            mouseClick(entry)
            compare(t.view.calls, [["setCamera", "beamup:net:cam-1"]])
            compare(item(picker, "shown").text, "USB Webcam", "the field shows the controller's choice")

            t.view.camera = root.dashcam
            compare(picker.currentIndex, 1)
            compare(item(picker, "shown").text, "Dash <b>cam</b>")
            compare(item(picker, "shown").textFormat, Text.PlainText)
        }

        function test_refresh() {
            const t = makePanel()
            mouseClick(item(t.panel, "refreshDevices"))
            compare(t.view.calls, [["refreshDevices"]])
            compare(item(t.panel, "refreshDevices").ToolTip.text, "Look for newly plugged-in devices")
        }

        function test_camera_line_data() {
            return [
                { tag: "network camera without picture, with its problem", camera: root.dashcam,
                  values: { cameraNoVideo: true, cameraProblem: "The camera refused the password." },
                  line: "The camera refused the password.", warning: true },
                { tag: "network camera without picture", camera: root.dashcam,
                  values: { cameraNoVideo: true }, line: "Not sending any video yet", warning: true },
                { tag: "camera of the PC without picture, a problem for another", camera: root.webcam,
                  values: { cameraNoVideo: true, cameraProblem: "The camera refused the password." },
                  line: "Not sending any video yet", warning: true },
                { tag: "probing", camera: root.webcam, values: { probing: true, streamQuality: "1280×720, 30 fps" },
                  line: "Checking what this camera can do…", warning: false },
                { tag: "quality known", camera: root.webcam, values: { streamQuality: "1280×720, 30 fps", cameraModeKnown: true },
                  line: "Streams at 1280×720, 30 fps", warning: false },
                { tag: "probed without a mode", camera: root.webcam, values: { cameraModeKnown: true },
                  line: "Uses the camera's own default quality", warning: false },
                { tag: "never probed", camera: root.webcam, values: {}, line: "", warning: false },
            ]
        }

        function test_camera_line(data) {
            const t = makePanel(Object.assign({ cameras: [root.webcam, root.dashcam], camera: data.camera }, data.values))
            const line = item(t.panel, "cameraLine")
            verify(shown(t.panel, "cameraLine"))
            compare(line.text, data.line)
            compare(line.warning, data.warning)
            compare(item(line, "lineText").color, data.warning ? Theme.amber : Theme.hint)
        }

        function test_mic_line_data() {
            return [
                { tag: "camera's own sound", mic: root.cameraSound, hint: true, meter: false },
                { tag: "a microphone", mic: root.headset, hint: false, meter: true },
                { tag: "silence", mic: root.silence, hint: false, meter: false },
                { tag: "none", mic: null, hint: false, meter: false },
            ]
        }

        function test_mic_line(data) {
            const t = makePanel({ microphones: [root.headset, root.cameraSound, root.silence], microphone: data.mic, micLevel: 0.5 })
            compare(shown(t.panel, "cameraSoundHint"), data.hint)
            compare(item(t.panel, "cameraSoundHint").text, "The camera's sound level shows here once you're live.")
            compare(shown(t.panel, "micMeter"), data.meter)
            const meter = item(t.panel, "micMeter")
            compare(meter.muted, false)
            compare(meter.level, 0.5)
            t.view.micLevel = 0.75
            compare(meter.level, 0.75, "the meter follows the level")
        }

        function test_choosing_a_microphone() {
            const t = makePanel({ microphones: [root.headset, root.silence], microphone: root.headset })
            const picker = item(t.panel, "micPicker")
            mouseClick(picker)
            tryCompare(picker.popup, "opened", true)
            mouseClick(picker.popup.contentItem.itemAtIndex(1))
            compare(t.view.calls, [["setMicrophone", "beamup:silence"]])
        }

        function test_remove_camera_button_data() {
            return [
                { tag: "network camera", camera: root.dashcam, shown: true },
                { tag: "camera of the PC", camera: root.webcam, shown: false },
                { tag: "none", camera: null, shown: false },
            ]
        }

        function test_remove_camera_button(data) {
            const t = makePanel({ cameras: [root.webcam, root.dashcam], camera: data.camera })
            compare(shown(t.panel, "removeCamera"), data.shown)
            if (data.shown)
                compare(item(t.panel, "removeCamera").text, "Remove Dash <b>cam</b>")
            compare(item(t.panel, "addCamera").text, "Add a Wi-Fi camera")
            mouseClick(item(t.panel, "addCamera"))
            compare(addCameraSpy.count, 1)
        }

        function test_remove_camera_question_data() {
            return [
                { tag: "keep it", answer: "no", removed: false },
                { tag: "dismissed", answer: "escape", removed: false },
                { tag: "remove", answer: "yes", removed: true },
            ]
        }

        function test_remove_camera_question(data) {
            const t = makePanel({ cameras: [root.webcam, root.dashcam], camera: root.dashcam })
            mouseClick(item(t.panel, "removeCamera"))
            const question = item(t.panel, "removeCameraQuestion")
            tryCompare(question, "opened", true)
            compare(question.title, "Remove Dash <b>cam</b>?")
            compare(question.header.textFormat, Text.PlainText)
            compare(item(question.contentItem, "text").text,
                    "Beamup forgets this camera and its password. The camera itself isn't changed; you can add it again any time.")
            compare(item(question.contentItem, "no").text, "Keep it")
            compare(item(question.contentItem, "yes").text, "Remove")
            if (data.answer === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(item(question.contentItem, data.answer))
            tryVerify(() => findChild(t.panel, "removeCameraQuestion") === null, 5000, "the question goes away")
            compare(t.view.calls, data.removed ? [["removeNetworkCamera", "beamup:net:cam-1"]] : [])
        }

        function test_quality() {
            const t = makePanel()
            const field = item(t.panel, "qualityField")
            compare(item(field, "shown").text, "720p")
            compare(item(t.panel, "qualityNote").text, "Good for weak signal needs about 4 Mbit/s upload.")
            mouseClick(field)
            tryCompare(field.popup, "opened", true)
            const entry = field.popup.contentItem.itemAtIndex(1)
            compare(entry.contentItem.text, "1080p  ·  Sharp picture for a strong signal")
            mouseClick(entry)
            compare(t.view.calls, [["setQuality", "p1080f30"]])
            compare(item(field, "shown").text, "720p", "the field shows the controller's choice")
            t.view.quality = t.view.qualityOptions[1]
            t.view.qualityShown = "720p, 30 fps (the camera's most)"
            compare(item(field, "shown").text, "720p, 30 fps (the camera's most)", "the field shows what goes out")
            compare(field.currentIndex, 1)
        }

        // Room is kept for the note as it reads with the upload of two destinations: a second
        // destination switched on below it, or off again, moves nothing.
        function test_quality_note_keeps_its_room_data() {
            const one = "About 8 Mbps to each destination"
            const two = one + ". 2 destinations need about 19.5 Mbps of upload (2 × 8 Mbps, a fifth more to spare, rounded up)"
            return [
                { tag: "a second destination on", before: one, after: two, room: two },
                { tag: "back to one", before: two, after: one, room: two },
            ]
        }

        function test_quality_note_keeps_its_room(data) {
            const t = makePanel({ bitrateNote: data.before, bitrateNoteWithUpload: data.room })
            const note = item(t.panel, "qualityNote")
            const below = item(t.panel, "recordCard")
            const at = below.mapToItem(t.panel, 0, 0).y
            t.view.bitrateNote = data.after
            waitForItemPolished(t.panel)
            compare(note.text, "Good for weak signal " + data.after + ".")
            compare(below.mapToItem(t.panel, 0, 0).y, at)
        }

        function test_switch_cards_data() {
            return [
                { tag: "recording", card: "recordCard", value: "recordEnabled", call: "setRecordEnabled" },
                { tag: "test run", card: "testRunCard", value: "privateTest", call: "setPrivateTest" },
            ]
        }

        function test_switch_cards(data) {
            const values = {}
            values[data.value] = true
            const t = makePanel(values)
            const toggle = item(t.panel, data.card).toggle
            verify(toggle.checked)
            mouseClick(toggle)
            compare(t.view.calls, [[data.call, false]])
            verify(toggle.checked, "the switch shows the controller's value until it changes")
            t.view[data.value] = false
            verify(!toggle.checked)
        }

        // The test run is offered only where a destination can go live privately; once on, it
        // stays in view until switched off.
        function test_test_run_offered_data() {
            return [
                { tag: "offered", offered: true, on: false, shown: true },
                { tag: "not offered", offered: false, on: false, shown: false },
                { tag: "not offered, still on", offered: false, on: true, shown: true },
            ]
        }

        function test_test_run_offered(data) {
            const t = makePanel({ privateTestOffered: data.offered, privateTest: data.on })
            compare(item(t.panel, "testRunCard").visible, data.shown)
        }

        function test_bonding_card_data() {
            return [
                { tag: "without bonding", rig: false, supported: false, phase: "idle", shown: false, changeable: true },
                { tag: "not supported", rig: true, supported: false, phase: "idle", shown: false, changeable: true },
                { tag: "supported", rig: true, supported: true, phase: "idle", shown: true, changeable: true },
                { tag: "after a failure", rig: true, supported: true, phase: "failed", shown: true, changeable: true },
                { tag: "while stopping", rig: true, supported: true, phase: "stopping", shown: true, changeable: false },
            ]
        }

        function test_bonding_card(data) {
            const bonding = data.rig ? Rig.bonding(data.supported) : null
            const t = makePanel({ phase: data.phase }, { bonding: bonding ? bonding.view : null })
            compare(shown(t.panel, "bondingCard"), data.shown)
            const toggle = item(t.panel, "bondingCard").toggle
            compare(toggle.enabled, data.changeable)
            if (!data.shown || !data.changeable)
                return
            verify(toggle.checked)
            mouseClick(toggle)
            compare(bonding.switched, [false])
            verify(toggle.checked, "the switch shows the bonding state until it changes")
            bonding.setEnabled(false)
            verify(!toggle.checked)
        }

        // The line on this PC's links sits under the reason going live is blocked and above the
        // note about the test picture, and only while bonding is on.
        function test_bonding_ready() {
            const bonding = Rig.bonding(true)
            bonding.setNetworks(["Wi-Fi", "Phone (USB)"])
            const t = makePanel({ blockedReason: "Give your stream a title.", usingTestPicture: true },
                                { bonding: bonding.view })
            const ready = item(t.panel, "bondingReady")
            verify(shown(t.panel, "bondingReady"))
            compare(item(ready, "readyText").text, "Bonded: Wi-Fi + Phone (USB)")
            const blocked = item(t.panel, "blockedReason")
            const hint = item(t.panel, "testPictureHint")
            verify(blocked.y + blocked.height <= ready.y, "under the blocked reason")
            verify(ready.y + ready.height <= hint.y, "above the test picture note")
            bonding.setEnabled(false)
            verify(!shown(t.panel, "bondingReady"))
        }

        function test_blocked_reason_data() {
            return [
                { tag: "nothing blocks", reason: null, shown: false, enabled: true },
                { tag: "blocked silently", reason: "", shown: false, enabled: false },
                { tag: "blank title", reason: "Give your stream a title.", shown: true, enabled: false },
                { tag: "no destination", reason: "Choose at least one place to go live.", shown: true, enabled: false },
            ]
        }

        function test_blocked_reason(data) {
            const t = makePanel({ blockedReason: data.reason })
            compare(shown(t.panel, "blockedReason"), data.shown)
            if (data.shown)
                compare(item(t.panel, "blockedReason").text, data.reason)
            const button = item(t.panel, "beamUp")
            compare(button.enabled, data.enabled)
            mouseClick(button)
            compare(beamUpSpy.count, data.enabled ? 1 : 0)
        }

        function test_main_button_data() {
            return [
                { tag: "broadcast", privateTest: false, text: "Beamup", icon: "play_arrow" },
                { tag: "test run", privateTest: true, text: "Start test run", icon: "science" },
            ]
        }

        function test_main_button(data) {
            const t = makePanel({ privateTest: data.privateTest })
            const button = item(t.panel, "beamUp")
            compare(button.text, data.text)
            compare(item(button, "beamUpIcon").name, data.icon)
            compare(button.height, 64)
        }

        function test_destination_tile_data() {
            const base = { id: "d1", kind: "twitch", displayName: "Twitch", accountLabel: "", attentionMessage: "",
                           isCustom: false, enabled: true, pressHint: "" }
            const row = (tag, values, expected) => Object.assign({ tag: tag, destination: Object.assign({}, base, values) }, expected)
            return [
                row("not connected", { status: "disconnected" },
                    { line: "Not connected", control: "connectButton", text: "Connect", signal: "connect" }),
                row("stream key not set up", { status: "disconnected", isCustom: true, kind: "kick" },
                    { line: "Not connected", control: "connectButton", text: "Set up", signal: "edit" }),
                row("signing in", { status: "connecting" }, { line: "Signing in…", control: "spinner" }),
                row("connected with an account", { status: "connected", accountLabel: "<i>storm</i>chaser" },
                    { line: "<i>storm</i>chaser", control: "enabledSwitch", menu: "Disconnect", signal: "disconnect" }),
                row("connected without an account", { status: "connected" },
                    { line: "Connected", control: "enabledSwitch", menu: "Disconnect", signal: "disconnect" }),
                row("connected stream key", { status: "connected", isCustom: true, kind: "custom", displayName: "My server" },
                    { line: "Connected", control: "enabledSwitch", menu: "Change key or remove", signal: "edit" }),
                row("needs a new sign-in", { status: "needsReconnect" },
                    { line: "Needs you to sign in again", control: "reconnectButton", text: "Reconnect", signal: "connect" }),
            ]
        }

        function test_destination_tile(data) {
            const t = makePanel({ destinations: [data.destination] })
            const controls = ["connectButton", "spinner", "enabledSwitch", "optionsButton", "reconnectButton"]
            compare(item(t.panel, "displayName").text, data.destination.displayName)
            compare(item(t.panel, "displayName").textFormat, Text.PlainText)
            compare(item(t.panel, "statusLine").text, data.line)
            compare(item(t.panel, "statusLine").textFormat, Text.PlainText)
            compare(item(t.panel, "badge").kind, data.destination.kind)
            compare(item(t.panel, "badge").size, 36)
            for (const control of controls) {
                const expected = control === data.control || (control === "optionsButton" && data.control === "enabledSwitch")
                // A control its status doesn't show may not be made at all.
                compare(findChild(t.panel, control) !== null && shown(t.panel, control), expected, control)
            }
            if (data.text !== undefined) {
                compare(item(t.panel, data.control).text, data.text)
                mouseClick(item(t.panel, data.control))
            }
            if (data.menu !== undefined) {
                const button = item(t.panel, "optionsButton")
                compare(button.ToolTip.text, "Options")
                mouseClick(button)
                // Made at its first opening.
                const menu = item(button, "optionsMenu").item
                verify(menu)
                tryCompare(menu, "opened", true)
                const entry = item(menu.contentItem, "optionsEntry")
                compare(entry.text, data.menu)
                // Shown whole, in a menu that drops down under its button and stays in the window.
                verify(entry.availableWidth >= entry.implicitContentWidth, "the entry isn't cut short")
                const place = menu.background.mapToItem(null, 0, 0)
                fuzzyCompare(place.x + menu.background.width, button.mapToItem(null, button.width, 0).x, 1)
                verify(place.x >= 0, "inside the window")
                mouseClick(entry)
                tryCompare(menu, "visible", false)
            }
            compare(connectSpy.count, data.signal === "connect" ? 1 : 0)
            compare(editSpy.count, data.signal === "edit" ? 1 : 0)
            if (connectSpy.count === 1)
                compare(connectSpy.signalArguments[0][0], "d1")
            if (editSpy.count === 1)
                compare(editSpy.signalArguments[0][0], "d1")
            compare(t.view.calls, data.signal === "disconnect" ? [["disconnectDestination", "d1"]] : [])
        }

        function test_destination_switch_data() {
            return [
                { tag: "on", enabled: true, call: ["toggleDestination", "d1", false] },
                { tag: "off", enabled: false, call: ["toggleDestination", "d1", true] },
            ]
        }

        function test_destination_switch(data) {
            const t = makePanel({ destinations: [{ id: "d1", kind: "youtube", displayName: "YouTube", status: "connected",
                                                   accountLabel: "Chaser", attentionMessage: "", isCustom: false,
                                                   enabled: data.enabled, pressHint: "" }] })
            const toggle = item(t.panel, "enabledSwitch")
            compare(toggle.checked, data.enabled)
            mouseClick(toggle)
            compare(t.view.calls, [data.call])
            compare(toggle.checked, data.enabled, "the switch follows the controller, not the click")
        }

        function test_destination_lines_data() {
            return [
                { tag: "attention", values: { status: "connected", attentionMessage: "Your channel can't stream for 24 hours." },
                  attention: true, pressHint: false },
                { tag: "attention while signed out", values: { status: "needsReconnect", attentionMessage: "Sign in again." },
                  attention: true, pressHint: false },
                { tag: "press hint", values: { status: "connected", isCustom: true, pressHint: "Instagram" },
                  attention: false, pressHint: true },
                { tag: "press hint, not connected", values: { status: "disconnected", isCustom: true, pressHint: "Instagram" },
                  attention: false, pressHint: false },
                { tag: "neither", values: { status: "connected", isCustom: true }, attention: false, pressHint: false },
            ]
        }

        function test_destination_lines(data) {
            const destination = Object.assign({ id: "d1", kind: "instagram", displayName: "Instagram", accountLabel: "",
                                                 attentionMessage: "", isCustom: false, enabled: true, pressHint: "" }, data.values)
            const t = makePanel({ destinations: [destination] })
            // A line that isn't shown may not be made at all.
            compare(findChild(t.panel, "attention") !== null && shown(t.panel, "attention"), data.attention)
            if (data.attention) {
                compare(item(t.panel, "attentionText").text, destination.attentionMessage)
                compare(item(t.panel, "attentionText").color, Theme.amber)
                // The line takes the tile's width beside its icon, and wraps in it.
                fuzzyCompare(item(t.panel, "attention").width, item(t.panel, "displayName").parent.parent.width, 1)
            }
            compare(findChild(t.panel, "pressHint") !== null && shown(t.panel, "pressHint"), data.pressHint)
            if (data.pressHint)
                compare(item(t.panel, "pressHintText").text, "After you press Beamup, finish with one click on Instagram.")
        }

        function test_add_label_data() {
            const preset = (kind, name) => ({ kind: kind, name: name, summary: "" })
            return [
                { tag: "none", presets: [], label: "Add another place to go live" },
                { tag: "only the catch-all", presets: [preset("custom", "Other")], label: "Add another place to go live" },
                { tag: "one", presets: [preset("kick", "Kick"), preset("custom", "Other")], label: "Add Kick or another place" },
                { tag: "two", presets: [preset("facebook", "Facebook"), preset("twitch", "Twitch")],
                  label: "Add Facebook, Twitch or another place" },
                { tag: "first two of many", presets: [preset("facebook", "Facebook"), preset("twitch", "Twitch"),
                                                      preset("kick", "Kick"), preset("instagram", "Instagram"), preset("custom", "Other")],
                  label: "Add Facebook, Twitch or another place" },
                { tag: "catch-all first is dropped", presets: [preset("custom", "Other"), preset("kick", "Kick"),
                                                               preset("instagram", "Instagram")],
                  label: "Add Kick, Instagram or another place" },
            ]
        }

        function test_add_label(data) {
            const t = makePanel({ offeredPresets: data.presets })
            const button = item(t.panel, "addDestination")
            compare(button.text, data.label)
            mouseClick(button)
            compare(addSpy.count, 1)
        }

        // The items called `name` under `parent`, in the order they are laid out.
        function every(parent, name) {
            let found = []
            for (let i = 0; i < parent.children.length; ++i) {
                const child = parent.children[i]
                if (child.objectName === name)
                    found.push(child)
                found = found.concat(every(child, name))
            }
            return found
        }

        function test_destinations_in_order() {
            const destination = (id, name) => ({ id: id, kind: "custom", displayName: name, status: "disconnected",
                                                 accountLabel: "", attentionMessage: "", isCustom: true, enabled: false, pressHint: "" })
            const t = makePanel({ destinations: [destination("a", "First"), destination("b", "Second")] })
            compare(every(t.panel, "displayName").map(name => name.text), ["First", "Second"])
            const buttons = every(t.panel, "connectButton")
            mouseClick(buttons[1])
            compare(editSpy.signalArguments[0][0], "b")
            t.view.destinations = [destination("b", "Second")]
            compare(every(t.panel, "displayName").map(name => name.text), ["Second"])
        }

        function test_graphics_summary_data() {
            const style = values => Object.assign({ enabled: true, showLogo: false, showName: false, name: "", showClock: false,
                                                    showTimer: false, location: "off", showSpeed: false, showAlerts: false,
                                                    tickerMessage: "" }, values)
            return [
                { tag: "nothing", style: style({}), logo: false, summary: "Nothing chosen to show yet" },
                { tag: "clock", style: style({ showClock: true }), logo: false, summary: "Clock" },
                { tag: "clock and speed", style: style({ showClock: true, showSpeed: true }), logo: false, summary: "Clock and speed" },
                { tag: "everything", style: style({ showLogo: true, showName: true, name: "Chaser", showClock: true, showTimer: true,
                                                    location: "city", showSpeed: true, showAlerts: true, tickerMessage: "Hail!" }),
                  logo: true, summary: "Logo, name, clock, time on air, location, speed, weather alerts and your message" },
                { tag: "blank name", style: style({ showName: true, name: "   " }), logo: false, summary: "Nothing chosen to show yet" },
                { tag: "logo without an image", style: style({ showLogo: true }), logo: false, summary: "Nothing chosen to show yet" },
                { tag: "image without the logo on", style: style({ showTimer: true }), logo: true, summary: "Time on air" },
                { tag: "blank message", style: style({ tickerMessage: " ", showAlerts: true }), logo: false, summary: "Weather alerts" },
                { tag: "location alone", style: style({ location: "road" }), logo: false, summary: "Location" },
            ]
        }

        function test_graphics_summary(data) {
            const t = makePanel()
            compare(item(t.panel, "graphicsCard").summary(data.style, data.logo), data.summary)
        }

        function test_graphics_card_without_graphics() {
            const t = makePanel()
            const card = item(t.panel, "graphicsCard")
            compare(item(card, "summary").text, "Nothing chosen to show yet")
            const toggle = item(card, "graphicsSwitch")
            verify(!toggle.checked)
            verify(!toggle.enabled)
            verify(!item(card, "customize").enabled)
            mouseClick(item(card, "customize"))
            compare(graphicsSpy.count, 0)
        }

        function test_graphics_card() {
            const graphics = createTemporaryObject(graphicsComponent, root)
            graphics.style = Object.assign({}, graphics.style, { showName: true, name: "Chaser", showClock: true })
            const t = makePanel({}, { graphics: graphics })
            const card = item(t.panel, "graphicsCard")
            compare(item(card, "summary").text, "Name and clock")
            compare(item(card, "lookLine").text, "Classic layout, Storm colours")
            const toggle = item(card, "graphicsSwitch")
            verify(toggle.checked)
            mouseClick(toggle)
            compare(graphics.updates.length, 1)
            compare(graphics.updates[0], { enabled: false })
            verify(graphics.style.enabled, "the style itself is left to the controller")
            mouseClick(item(card, "customize"))
            compare(graphicsSpy.count, 1)
        }
    }
}
