import QtQuick
import QtTest
import Beamup
import BeamupTest

Item {
    id: root
    width: 520
    height: 1400

    // Stand in for the controller's views: the members the live screens read, and a record of the
    // operations they call.
    Component {
        id: fakesComponent
        ControllerFakes {}
    }

    // Holds the chat a comments card is given.
    Component {
        id: broadcastComponent
        FakeBroadcastView {}
    }

    Component {
        id: panelComponent
        LivePanel {
            // The views' values by name, and the operations called on them.
            property var view
            width: 480
        }
    }

    Component {
        id: endComponent
        EndButton {
            width: 480
        }
    }

    Component {
        id: meterComponent
        LevelMeter {}
    }

    Component {
        id: viewersComponent
        Viewers {
            width: 480
        }
    }

    Component {
        id: commentsComponent
        Comments {
            width: 480
        }
    }

    SignalSpy {
        id: endSpy
        signalName: "endRequested"
    }

    SignalSpy {
        id: graphicsSpy
        signalName: "openGraphicsRequested"
    }

    TestCase {
        name: "LivePanel"
        when: windowShown

        // The views with these values, live unless they say otherwise.
        function makeFakes(values) {
            const fakes = createTemporaryObject(fakesComponent, root)
            verify(fakes)
            fakes.set(Object.assign({ phase: "live" }, values || {}))
            return fakes
        }

        function makePanel(values, panelValues) {
            const fakes = makeFakes(values)
            const views = { broadcast: fakes.broadcast, devices: fakes.devices, choices: fakes.choices,
                            openUrl: url => fakes.home.openUrl(url) }
            const panel = createTemporaryObject(panelComponent, root, Object.assign(views, panelValues || {}))
            panel.view = fakes.view
            verify(panel)
            return panel
        }

        function part(parent, name) {
            const found = findChild(parent, name)
            verify(found, name)
            return found
        }

        function shown(parent, name) {
            return part(parent, name).visible
        }

        // The texts of every item of that name under the parent.
        function texts(parent, name) {
            const found = []
            const visit = it => {
                if (it.objectName === name)
                    found.push(it.text)
                for (let i = 0; i < it.children.length; ++i)
                    visit(it.children[i])
            }
            visit(parent)
            return found
        }

        function test_clock_data() {
            return [
                { tag: "5 s", seconds: 5, shown: "00:05" },
                { tag: "59:59", seconds: 3599, shown: "59:59" },
                { tag: "one hour", seconds: 3600, shown: "1:00:00" },
                { tag: "1:02:09", seconds: 3729, shown: "1:02:09" },
                { tag: "nothing yet", seconds: 0, shown: "00:00" },
            ]
        }

        function test_clock(data) {
            compare(AirTime.clock(data.seconds), data.shown)
            const panel = makePanel({ elapsedSeconds: data.seconds })
            compare(part(panel, "timeOnAir").text, data.shown)
        }

        function test_per_phase_data() {
            return [
                { tag: "controller starting", phase: "idle", starting: true, headline: "Starting…", dot: Theme.amber,
                  end: "Cancel", endEnabled: true, endIcon: "close", live: false },
                { tag: "engine starting", phase: "starting", starting: false, headline: "Starting…", dot: Theme.amber,
                  end: "Cancel", endEnabled: true, endIcon: "close", live: false },
                { tag: "live", phase: "live", starting: false, headline: "Live", dot: Theme.red,
                  end: "End broadcast", endEnabled: true, endIcon: "stop", live: true },
                { tag: "test run", phase: "live", starting: false, privateTest: true, headline: "Test run — only you can see it",
                  dot: Theme.red, end: "End broadcast", endEnabled: true, endIcon: "stop", live: true },
                { tag: "stopping", phase: "stopping", starting: false, headline: "Ending…", dot: Theme.red,
                  end: "Ending…", endEnabled: false, endIcon: "stop", live: false },
                { tag: "stopping while the start unwinds", phase: "stopping", starting: true, headline: "Ending…", dot: Theme.red,
                  end: "Ending…", endEnabled: false, endIcon: "stop", live: false },
                // Every destination dropped: the broadcast runs on (for the recording), but it isn't live to anyone.
                { tag: "every destination dropped", phase: "live", starting: false, reachesNobody: true,
                  headline: "Not live anywhere", dot: Theme.hint, end: "End broadcast", endEnabled: true, endIcon: "stop",
                  live: true },
                { tag: "every destination dropped in a test run", phase: "live", starting: false, privateTest: true,
                  reachesNobody: true, headline: "Not live anywhere", dot: Theme.hint, end: "End broadcast",
                  endEnabled: true, endIcon: "stop", live: true },
                { tag: "ending after every destination dropped", phase: "stopping", starting: false, reachesNobody: true,
                  headline: "Ending…", dot: Theme.red, end: "Ending…", endEnabled: false, endIcon: "stop", live: false },
            ]
        }

        function test_per_phase(data) {
            const bonding = Rig.bonding(true)
            bonding.setSeparateUploads(true)
            bonding.setUpload(2500)
            const panel = makePanel({ phase: data.phase, starting: data.starting, privateTest: !!data.privateTest,
                                      reachesNobody: !!data.reachesNobody, recordingTo: "Videos\\Beamup",
                                      micLevel: 0.4 }, { bonding: bonding.view })
            compare(part(panel, "headline").text, data.headline)
            compare(part(panel, "headlineDot").color, data.dot)
            compare(shown(panel, "reachesNobody"), !!data.reachesNobody && data.live)
            const end = createTemporaryObject(endComponent, root, { broadcast: panel.broadcast })
            compare(end.text, data.end)
            compare(end.enabled, data.endEnabled)
            compare(part(end, "endIcon").name, data.endIcon)
            for (const name of ["mute", "level", "recording", "separateUploads", "bondLinks"])
                compare(shown(panel, name), data.live, name)
        }

        function test_reaches_nobody_data() {
            return [
                { tag: "recording", recordingTo: "Videos\\Beamup",
                  text: "Every destination dropped, so nobody can see this broadcast. The recording goes on until you end it." },
                { tag: "not recording", recordingTo: "", text: "Every destination dropped, so nobody can see this broadcast." },
            ]
        }

        function test_reaches_nobody(data) {
            const panel = makePanel({ phase: "live", reachesNobody: true, recordingTo: data.recordingTo, elapsedSeconds: 75,
                                      fps: 30, bitrate: "2496.3kbits/s" })
            compare(part(panel, "reachesNobodyText").text, data.text)
            // The encoder's own figures stay: it still runs.
            compare(part(panel, "timeOnAir").text, "01:15")
            compare(part(panel, "figures").text, "30 fps  ·  2496.3kbits/s")
        }

        // What the panel says of the upload and of the broadcast's condition is what is true:
        // no rate while nobody receives, a rate of nothing not shown as a healthy upload, one
        // sentence for a relay that is down, one condition at a time, and the picture that goes
        // out when nothing is wrong. The condition's line keeps its height whichever it shows.
        function test_true_texts_data() {
            const streams = "Streams at 1280×720, 30 fps"
            const cameraQuiet = "Back porch camera has sent no picture for 12 s, so nothing reaches your viewers."
            const cameraBack = "Back porch camera is sending again after 20 s without a picture."
            return [
                { tag: "uploading", state: { upload: 8160 }, upload: "Upload  8.2 Mbps", bright: true, sentences: [streams] },
                { tag: "nothing goes out", state: { upload: 0 }, upload: "Upload  0 kbps", bright: false, sentences: [streams] },
                { tag: "nobody receives", state: { upload: 8160, reachesNobody: true }, upload: "",
                  sentences: ["Every destination dropped, so nobody can see this broadcast."] },
                { tag: "nobody receives, struggling", state: { upload: 0, reachesNobody: true, struggling: true }, upload: "",
                  sentences: ["Every destination dropped, so nobody can see this broadcast."] },
                { tag: "relay down", state: { upload: 4000, notBonding: true, separateUploads: true }, upload: "Upload  4.0 Mbps",
                  bright: true,
                  sentences: ["The Beamup relay isn't available right now, so this PC is sending a separate upload to each place. If your connection drops, each place carries on by itself once it's back, and one left without it for a minute is dropped. Picture quality won't adjust.", streams] },
                { tag: "relay didn't bond", state: { upload: 4000, notBonding: true }, upload: "Upload  4.0 Mbps", bright: true,
                  sentences: ["Using every connection isn't available right now. This stream is using one connection.", streams] },
                { tag: "struggling", state: { upload: 4000, struggling: true }, upload: "Upload  4.0 Mbps", bright: true,
                  sentences: ["Your internet or computer is struggling to keep up. Viewers may see stuttering."] },
                { tag: "lowered", state: { upload: 4000, qualityLowered: true }, upload: "Upload  4.0 Mbps", bright: true,
                  sentences: ["Picture quality lowered for a weak signal. It comes back by itself."] },
                { tag: "camera sends nothing", state: { upload: 0, struggling: true, cameraSendsNothing: true,
                                                        cameraNote: cameraQuiet },
                  upload: "Upload  0 kbps", bright: false, sentences: [cameraQuiet] },
                { tag: "camera back", state: { upload: 4000, cameraNote: cameraBack }, upload: "Upload  4.0 Mbps", bright: true,
                  sentences: [cameraBack] },
            ]
        }

        function test_true_texts(data) {
            const bonding = Rig.bonding(true)
            bonding.setEnabled(true)
            const quiet = makePanel({ phase: "live", micLevel: 0.4, streamQuality: "1280×720, 30 fps" }, { bonding: bonding.view })
            const conditionHeight = part(quiet, "conditionLine").height
            verify(conditionHeight > 0)

            bonding.setUpload(data.state.upload)
            bonding.setNotBonding(!!data.state.notBonding)
            bonding.setSeparateUploads(!!data.state.separateUploads)
            const panel = makePanel({ phase: "live", micLevel: 0.4, streamQuality: "1280×720, 30 fps",
                                      reachesNobody: !!data.state.reachesNobody,
                                      struggling: !!data.state.struggling, qualityLowered: !!data.state.qualityLowered,
                                      cameraNote: data.state.cameraNote || "",
                                      cameraSendsNothing: !!data.state.cameraSendsNothing },
                                    { bonding: bonding.view })
            const links = part(panel, "bondLinks").item
            const upload = part(links, "upload")
            compare(upload.visible && upload.opacity > 0 ? part(links, "uploadText").text : "", data.upload)
            if (data.upload !== "")
                compare(Qt.colorEqual(part(links, "uploadText").color, Theme.accentGreen), data.bright)
            const sentences = []
            for (const name of ["notBonding"])
                if (shown(links, name))
                    sentences.push(part(links, name).text)
            if (shown(panel, "separateUploads"))
                sentences.push(part(panel, "separateUploads").text)
            const condition = part(panel, "conditionLine")
            const visit = it => {
                if (!it.visible)
                    return
                // Words, not an icon's glyph.
                if (it instanceof Text && it.text !== "" && it.name === undefined)
                    sentences.push(it.text)
                for (let i = 0; i < it.children.length; ++i)
                    visit(it.children[i])
            }
            visit(condition)
            compare(sentences, data.sentences)
            compare(condition.height, conditionHeight)
        }

        // The condition's line is the live broadcast's: while it starts or ends it takes no room,
        // and a camera whose picture size isn't known is said to use its own.
        function test_condition_line_data() {
            return [
                { tag: "starting", phase: "starting", streamQuality: "1280×720, 30 fps", shown: "" },
                { tag: "ending", phase: "stopping", streamQuality: "1280×720, 30 fps", shown: "" },
                { tag: "live", phase: "live", streamQuality: "1280×720, 30 fps", shown: "Streams at 1280×720, 30 fps" },
                { tag: "live, the camera's own quality", phase: "live", streamQuality: "", shown: "Uses the camera's own default quality" },
            ]
        }

        function test_condition_line(data) {
            const panel = makePanel({ phase: data.phase, streamQuality: data.streamQuality })
            const line = part(panel, "conditionLine")
            compare(line.visible, data.shown !== "")
            if (data.shown !== "")
                compare(part(panel, "steadyText").text, data.shown)
        }

        // While live the panel shows the bonded links in their full form, under the encoder's figures.
        function test_bond_links() {
            const bonding = Rig.bonding(true)
            bonding.setLinks([{ name: "Wi-Fi", up: true, kbps: 5200 }, { name: "cellular", up: true, kbps: 2500 }])
            const panel = makePanel({ phase: "live", fps: 30 }, { bonding: bonding.view })
            const links = part(panel, "bondLinks")
            verify(links.item)
            compare(links.item.compact, false)
            const rows = texts(links.item, "linkText").sort()
            compare(rows, ["Cellular  2.5 Mbps", "Wi-Fi  5.2 Mbps"])
            const figures = part(panel, "figures")
            verify(links.mapToItem(panel, 0, 0).y >= figures.mapToItem(panel, 0, figures.height).y)
            const withoutBonding = makePanel({ phase: "live" })
            verify(!shown(withoutBonding, "bondLinks"))
            verify(!shown(withoutBonding, "separateUploads"))
        }

        function test_end_and_graphics_buttons() {
            const panel = makePanel({ phase: "live" })
            const end = createTemporaryObject(endComponent, root, { broadcast: panel.broadcast })
            endSpy.target = end
            endSpy.clear()
            // A click of its own, once it has been in view for a moment.
            tryCompare(end, "armed", true)
            mouseClick(end)
            compare(endSpy.count, 1)

            graphicsSpy.target = panel
            graphicsSpy.clear()
            const graphics = part(panel, "graphics")
            verify(!graphics.enabled, "no graphics page to open")
            mouseClick(graphics)
            compare(graphicsSpy.count, 0)

            const withGraphics = makePanel({ phase: "live" }, { graphics: Qt.createQmlObject("import QtQml; QtObject {}", root) })
            graphicsSpy.target = withGraphics
            verify(part(withGraphics, "graphics").enabled)
            mouseClick(part(withGraphics, "graphics"))
            compare(graphicsSpy.count, 1)
        }

        // The button lets pass the clicks of its first moment, where the main button was just
        // pressed (a second click of a double click must not cancel the start it made); once
        // there, a click counts whatever its text does meanwhile: "End broadcast" pressed just
        // as the broadcast goes live, or "Cancel" just as it starts.
        function test_end_button_clicks_data() {
            return [
                { tag: "at once as it appears, starting", from: "starting", to: "", armedFirst: false, ends: 0, text: "Cancel" },
                { tag: "just after going live", from: "starting", to: "live", armedFirst: true, ends: 1, text: "End broadcast" },
                { tag: "while starting", from: "starting", to: "", armedFirst: true, ends: 1, text: "Cancel" },
                { tag: "just as it starts ending", from: "live", to: "stopping", armedFirst: true, ends: 0, text: "Ending…" },
            ]
        }

        function test_end_button_clicks(data) {
            const fakes = makeFakes({ phase: data.from })
            const end = createTemporaryObject(endComponent, root, { broadcast: fakes.broadcast })
            endSpy.target = end
            endSpy.clear()
            if (data.armedFirst)
                tryCompare(end, "armed", true)
            if (data.to !== "")
                fakes.set({ phase: data.to })
            compare(end.text, data.text)
            mouseClick(end)
            compare(endSpy.count, data.ends)
        }

        function test_figures_data() {
            return [
                { tag: "nothing reported", fps: null, bitrate: "2500.0kbits/s", visible: false, shown: "" },
                { tag: "camera sends nothing", fps: 12.5, bitrate: "2500.0kbits/s", sendsNothing: true, visible: false, shown: "" },
                { tag: "rounded frame rate", fps: 29.97, bitrate: "", visible: true, shown: "30 fps" },
                { tag: "with bitrate", fps: 25.4, bitrate: "2500.0kbits/s", visible: true, shown: "25 fps  ·  2500.0kbits/s" },
                { tag: "no frames yet", fps: 0, bitrate: "8160.2kbits/s", visible: false, shown: "" },
            ]
        }

        function test_figures(data) {
            const panel = makePanel({ fps: data.fps, bitrate: data.bitrate, cameraSendsNothing: !!data.sendsNothing })
            compare(shown(panel, "figures"), data.visible)
            compare(part(panel, "figures").text, data.shown)
        }

        // A camera that sends nothing is told in amber with a warning, one that is back in the
        // hint colour; either in place of the other conditions.
        function test_camera_line_data() {
            return [
                { tag: "sends nothing", note: "Yard has sent no picture for 4 s, so nothing reaches your viewers.",
                  sendsNothing: true, icon: "warning", color: Theme.amber },
                { tag: "back", note: "Yard is sending again after 6 s without a picture.", sendsNothing: false,
                  icon: "videocam", color: Theme.hint },
                { tag: "nothing to say", note: "", sendsNothing: false },
            ]
        }

        function test_camera_line(data) {
            const panel = makePanel({ phase: "live", cameraNote: data.note, cameraSendsNothing: data.sendsNothing,
                                      reachesNobody: true })
            compare(shown(panel, "camera"), data.note !== "")
            compare(shown(panel, "reachesNobody"), data.note === "")
            if (data.note === "")
                return
            const text = part(panel, "cameraText")
            compare(text.text, data.note)
            compare(text.color, data.color)
            compare(part(panel, "cameraIcon").name, data.icon)
            compare(part(panel, "cameraIcon").color, data.color)
        }

        function test_signal_rows_data() {
            return [
                { tag: "fine", struggling: false, lowered: false, row: "" },
                { tag: "struggling", struggling: true, lowered: false,
                  row: "Your internet or computer is struggling to keep up. Viewers may see stuttering." },
                { tag: "struggling and lowered", struggling: true, lowered: true,
                  row: "Weak signal. Lowering the picture quality to keep you live." },
                { tag: "only lowered", struggling: false, lowered: true, row: "lowered" },
            ]
        }

        function test_signal_rows(data) {
            const panel = makePanel({ struggling: data.struggling, qualityLowered: data.lowered })
            compare(shown(panel, "struggling"), data.struggling)
            compare(shown(panel, "qualityLowered"), data.row === "lowered")
            if (data.struggling)
                compare(part(panel, "strugglingText").text, data.row)
        }

        function test_mute_button() {
            const panel = makePanel({ phase: "live", micMuted: false, micLevel: 0.5 })
            const button = part(panel, "muteButton")
            compare(button.text, "Mute microphone")
            compare(button.height, 48)
            verify(!shown(panel, "mutedNote"))
            verify(!part(panel, "level").muted)
            mouseClick(button)
            compare(panel.view.calls, [["setMicMuted", true]])

            panel.view.micMuted = true
            compare(button.text, "Muted — tap to unmute")
            compare(part(panel, "muteIcon").name, "mic_off")
            verify(shown(panel, "mutedNote"))
            compare(part(panel, "mutedNote").text, "Viewers hear nothing until you unmute.")
            verify(part(panel, "level").muted)
            mouseClick(button)
            compare(panel.view.calls, [["setMicMuted", true], ["setMicMuted", false]])
        }

        function test_flip_camera() {
            const panel = makePanel({ canFlipCamera: false })
            verify(!shown(panel, "flipCamera"))
            panel.view.canFlipCamera = true
            verify(shown(panel, "flipCamera"))
            mouseClick(part(panel, "flipCamera"))
            compare(panel.view.calls, [["flipCamera"]])
        }

        function test_recording_note() {
            const panel = makePanel({ phase: "live", recordingTo: "Videos\\Beamup" })
            compare(part(panel, "recordingText").text, "Also recording to Videos\\Beamup")
            panel.view.recordingTo = ""
            verify(!shown(panel, "recording"))
        }

        function test_level_meter_data() {
            const leftOut = "Yard's sound didn't start, so it's left out and your stream is silent"
            return [
                { tag: "0.9 is still green", level: 0.9, muted: false, bar: Theme.green, note: "", value: 0.9 },
                { tag: "just above 0.9 is red", level: 0.9001, muted: false, bar: Theme.red, note: "", value: 0.9001 },
                { tag: "0.05 needs no word", level: 0.05, muted: false, bar: Theme.green, note: "", value: 0.05 },
                { tag: "below 0.05 is silent", level: 0.049, muted: false, bar: Theme.green,
                  note: "Silent — is the microphone on?", value: 0.049 },
                { tag: "nothing measured", level: null, muted: false, bar: Theme.green, note: "Not hearing anything yet", value: 0 },
                { tag: "muted", level: 0.95, muted: true, bar: Theme.amber, note: "Muted", value: 0 },
                { tag: "muted before any level", level: null, muted: true, bar: Theme.amber, note: "Muted", value: 0 },
                { tag: "silence in place of a microphone", level: 0, muted: false, noMicrophone: true, bar: Theme.green,
                  note: "No microphone, so your stream is silent", value: 0 },
                { tag: "silence before any level", level: null, muted: false, noMicrophone: true, bar: Theme.green,
                  note: "No microphone, so your stream is silent", value: 0 },
                { tag: "silence muted", level: 0, muted: true, noMicrophone: true, bar: Theme.amber, note: "Muted", value: 0 },
                { tag: "the camera's sound left out", level: 0, muted: false, soundLeftOut: leftOut, bar: Theme.green,
                  note: leftOut, value: 0 },
                { tag: "the camera's sound left out, muted", level: 0, muted: true, soundLeftOut: leftOut, bar: Theme.amber,
                  note: "Muted", value: 0 },
            ]
        }

        function test_level_meter(data) {
            const meter = createTemporaryObject(meterComponent, root, { level: data.level, muted: data.muted,
                                                                       noMicrophone: !!data.noMicrophone,
                                                                       soundLeftOut: data.soundLeftOut || "" })
            verify(meter)
            compare(meter.value, data.value)
            compare(part(meter, "bar").color, data.bar)
            fuzzyCompare(part(meter, "bar").width, 140 * data.value, 0.001)
            compare(part(meter, "track").width, 140)
            compare(part(meter, "track").height, 8)
            compare(shown(meter, "note"), data.note !== "")
            compare(part(meter, "note").text, data.note)
            compare(part(meter, "icon").name, data.muted ? "mic_off" : "graphic_eq")
        }

        // The live meter knows the silence the program chose from a microphone that hears nothing.
        function test_level_meter_microphone_data() {
            return [
                { tag: "a microphone", microphone: { id: "name:USB Mic", name: "USB Mic", isTest: false, isCameraSound: false },
                  note: "Silent — is the microphone on?" },
                { tag: "silence", microphone: { id: "beamup:silence", name: "Silence (no microphone found)", isTest: true,
                                                isCameraSound: false },
                  note: "No microphone, so your stream is silent" },
                { tag: "the camera's sound, left out", microphone: { id: "beamup:camera-sound", name: "Camera's sound",
                                                                    isTest: false, isCameraSound: true },
                  soundLeftOut: "Yard's sound didn't start, so it's left out and your stream is silent",
                  note: "Yard's sound didn't start, so it's left out and your stream is silent" },
            ]
        }

        function test_level_meter_microphone(data) {
            const panel = makePanel({ phase: "live", micLevel: 0, microphone: data.microphone,
                                      soundLeftOut: data.soundLeftOut || "" })
            compare(part(part(panel, "level"), "note").text, data.note)
        }

        function test_destination_tile_data() {
            return [
                { tag: "starting", phase: "starting", word: "Starting", color: Theme.hint, mark: "spinner", openIt: false, done: false },
                { tag: "live", phase: "live", word: "Live", color: Theme.green, mark: "dot", openIt: false, done: false },
                { tag: "waiting on you with a link", phase: "waitingOnYou", link: "https://studio.example.com/live", word: "One more click",
                  color: Theme.amber, mark: "phaseIcon", openIt: true, done: true },
                { tag: "waiting on you without a link", phase: "waitingOnYou", word: "One more click",
                  color: Theme.amber, mark: "phaseIcon", openIt: false, done: true },
                { tag: "attention with a link", phase: "attention", link: "https://example.com/fix", message: "Turn on live streaming first.",
                  word: "Check this", color: Theme.amber, mark: "phaseIcon", openIt: true, done: false },
                { tag: "attention without a link", phase: "attention", message: "Turn on live streaming first.",
                  word: "Check this", color: Theme.amber, mark: "phaseIcon", openIt: false, done: false },
                { tag: "reconnecting", phase: "reconnecting", word: "Reconnecting", color: Theme.amber, mark: "spinner", openIt: false, done: false },
                // Nothing gets through to a stream-key destination: its sender tries a new connection.
                { tag: "held up", phase: "heldUp", word: "Reconnecting", color: Theme.amber, mark: "spinner", openIt: false, done: false },
                { tag: "too slow", phase: "tooSlow", message: "Your upload can't keep up with Storm, so viewers there miss moments of the broadcast.",
                  word: "Can't keep up", color: Theme.amber, mark: "phaseIcon", openIt: false, done: false },
                { tag: "failed", phase: "failed", message: "The upload was refused.", word: "Dropped", color: Theme.error,
                  mark: "phaseIcon", openIt: false, done: false },
            ]
        }

        function test_destination_tile(data) {
            const destination = { index: 2, kind: "youtube", label: "<b>Storm</b> channel", phase: data.phase,
                                  message: data.message || "", link: data.link || "" }
            const panel = makePanel({ liveDestinations: [destination] })
            const tile = part(panel, "destinations").itemAt(0)
            verify(tile)
            compare(part(tile, "label").text, "<b>Storm</b> channel")
            compare(part(tile, "label").textFormat, Text.PlainText)
            compare(part(tile, "phaseWord").text, data.word)
            compare(part(tile, "phaseWord").color, data.color)
            for (const mark of ["spinner", "dot", "phaseIcon"])
                compare(shown(tile, mark), mark === data.mark, mark)
            compare(shown(tile, "message"), !!data.message)
            compare(shown(tile, "openIt"), data.openIt)
            compare(shown(tile, "markLive"), data.done)
            if (data.done) {
                compare(part(tile, "markLive").text, "Done — I'm live there")
                mouseClick(part(tile, "markLive"))
            }
            if (data.openIt)
                mouseClick(part(tile, "openIt"))
            const expected = []
            if (data.done)
                expected.push(["markLive", 2])
            if (data.openIt)
                expected.push(["openUrl", data.link])
            compare(panel.view.calls, expected)
        }

        function test_one_tile_per_destination() {
            const panel = makePanel({ liveDestinations: [
                { index: 0, kind: "youtube", label: "A", phase: "live", message: "", link: "" },
                { index: 1, kind: "twitch", label: "B", phase: "failed", message: "", link: "" },
            ] })
            const tiles = part(panel, "destinations")
            compare(tiles.count, 2)
            compare(part(tiles.itemAt(1), "label").text, "B")
            compare(part(tiles.itemAt(1), "phaseWord").text, "Dropped")
        }

        function test_viewers_data() {
            return [
                { tag: "none", viewers: [], visible: false, total: "", each: 0 },
                { tag: "one destination", viewers: [{ kind: "youtube", count: 5 }], visible: true, total: "5 watching", each: 0 },
                { tag: "two destinations", viewers: [{ kind: "youtube", count: 3 }, { kind: "twitch", count: 4 }],
                  visible: true, total: "7 watching", each: 2 },
                { tag: "nobody watching yet", viewers: [{ kind: "facebook", count: 0 }], visible: true, total: "0 watching", each: 0 },
            ]
        }

        function test_viewers(data) {
            const card = createTemporaryObject(viewersComponent, root, { viewers: data.viewers })
            verify(card)
            compare(shown(card, "viewersCard"), data.visible)
            compare(card.implicitHeight > 0, data.visible, "takes space only with viewers")
            if (data.visible)
                compare(part(card, "total").text, data.total)
            const each = part(card, "perDestination")
            compare(each.count, data.each)
            if (data.each === 2) {
                compare(each.itemAt(1).children[0].kind, "twitch")
                compare(each.itemAt(1).children[1].text, "4")
            }
        }

        function comment(n) {
            return { isNotice: false, platform: "youtube", author: "viewer" + n, target: "", text: "comment " + n }
        }

        // The chat's model with these rows.
        function chatOf(rows) {
            const broadcast = createTemporaryObject(broadcastComponent, root)
            broadcast.chat = rows
            return broadcast.chat
        }

        // The entries of a comments card on screen.
        function shownEntries(card) {
            const entries = part(card, "entries")
            const shown = []
            for (let i = 0; i < entries.count; ++i) {
                if (entries.itemAt(i).visible)
                    shown.push(entries.itemAt(i))
            }
            return shown
        }

        // The card shows every row it is given (the view gives it the newest five), oldest first.

        function test_comments_empty() {
            const card = createTemporaryObject(commentsComponent, root, { chat: chatOf([]) })
            verify(shown(card, "empty"))
            compare(part(card, "entries").count, 0)
        }

        function test_comments_show_their_rows() {
            const chat = [comment(2), comment(3),
                          { isNotice: true, platform: "facebook", author: "", target: "", text: "Facebook: comments are paused." },
                          comment(5), comment(6)]
            const card = createTemporaryObject(commentsComponent, root, { chat: chatOf(chat) })
            verify(!shown(card, "empty"))
            const entries = shownEntries(card)
            compare(entries.length, 5)
            verify(part(entries[0], "commentText").text.indexOf("viewer2") >= 0, "oldest shown first")
            verify(part(entries[4], "commentText").text.indexOf("comment 6") >= 0, "newest last")

            const notice = entries[2]
            verify(!shown(notice, "badge"))
            verify(shown(notice, "noticeIcon"))
            compare(part(notice, "noticeIcon").color, Theme.amber)
            compare(part(notice, "noticeText").text, "Facebook: comments are paused.")
            compare(part(notice, "noticeText").color, Theme.amber)
            verify(!shown(notice, "commentText"))

            const viewerComment = entries[3]
            verify(shown(viewerComment, "badge"))
            compare(part(viewerComment, "badge").kind, "youtube")
            compare(part(viewerComment, "badge").size, 20)
            compare(part(viewerComment, "commentText").maximumLineCount, 3)
        }

        function test_comments_are_plain_text_data() {
            return [
                { tag: "markup in the text", author: "Ann", target: "", text: "<b>hi</b> <img src=\"http://example.com/x.png\">",
                  shown: "Ann  <b>hi</b> <img src=\"http://example.com/x.png\">" },
                { tag: "markup in the author", author: "<i>Bob</i> & co", target: "", text: "hello",
                  shown: "<i>Bob</i> & co  hello" },
                { tag: "with a target", author: "Cy", target: "<u>Storm Page</u>", text: "wow",
                  shown: "Cy on <u>Storm Page</u>  wow" },
                { tag: "an entity", author: "Di", target: "", text: "&lt;not a tag&gt; &amp;",
                  shown: "Di  &lt;not a tag&gt; &amp;" },
            ]
        }

        function test_comments_are_plain_text(data) {
            const card = createTemporaryObject(commentsComponent, root, { chat: chatOf([
                { isNotice: false, platform: "facebook", author: data.author, target: data.target, text: data.text },
                { isNotice: true, platform: "youtube", author: "", target: "", text: "<b>Notice</b>" },
            ]) })
            const entries = part(card, "entries")
            const text = part(entries.itemAt(0), "commentText")
            // The only markup is the row's own: what reads on screen is the outside text as written.
            verify(text.text.indexOf("<img") < 0 && text.text.indexOf("<i>") < 0 && text.text.indexOf("<u>") < 0)
            compare(plainOf(text.text), data.shown)
            compare(part(entries.itemAt(1), "noticeText").textFormat, Text.PlainText)
        }

        // The styled text as it reads on screen.
        function plainOf(styled) {
            return styled.replace(/<br>/g, "\n").replace(/<[^>]*>/g, "").replace(/&nbsp;/g, " ")
                .replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, "\"").replace(/&apos;/g, "'")
                .replace(/&amp;/g, "&")
        }
    }
}
