import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtTest
import Beamup
import BeamupTest

Item {
    id: root
    width: 200
    height: 200

    // What the next window's page is given.
    property var nextFakes
    property var nextScreen
    property var nextAccount: null
    property var nextBonding: null

    // The controller's views as plain values, with operations that record their calls.
    Component {
        id: fakesComponent
        ControllerFakes {}
    }

    // The main screen's flows: they record what the page calls and emit what a flow would.
    Component {
        id: screenComponent

        QtObject {
            property bool welcomeDue: false
            property bool closeAllowed: false
            property var calls: []

            signal dialogRequested(var request)
            signal toast(string text)
            signal closeWindow()

            function connectDestination(id) { calls.push("connect " + id) }
            function addDestination() { calls.push("add") }
            function editDestination(id) { calls.push("edit " + id) }
            function beamUp() { calls.push("beamUp") }
            function endBroadcast() { calls.push("end") }
            // Like a close with nothing running: the flow lets the window go at once, from inside
            // the window's closing.
            property bool closeAtOnce: false

            function onWindowClose() {
                calls.push("windowClose")
                if (closeAtOnce) {
                    closeAllowed = true
                    closeWindow()
                }
            }
            function copyDiagnostics() { calls.push("copyDiagnostics") }
            function welcome() { calls.push("welcome") }
        }
    }

    // One dialog a flow waits on; it keeps every answer it gets.
    Component {
        id: requestComponent

        QtObject {
            property string dialog
            property var properties: ({})
            property var answers: []

            signal closeRequested()
            signal answered()

            function answer(value) {
                answers.push(value)
                answered()
            }
        }
    }

    Component {
        id: streamKeyFormComponent
        StreamKeyForm {}
    }

    // The page as the program shows it: first page of a stack in a window of its own.
    Component {
        id: windowComponent

        Window {
            readonly property alias stack: stack
            readonly property alias page: home

            width: 620
            height: 900
            visible: true

            StackView {
                id: stack
                anchors.fill: parent
                initialItem: HomePage {
                    id: home
                    home: root.nextFakes.home
                    devices: root.nextFakes.devices
                    preview: root.nextFakes.preview
                    choices: root.nextFakes.choices
                    destinations: root.nextFakes.destinations
                    broadcast: root.nextFakes.broadcast
                    screen: root.nextScreen
                    account: root.nextAccount
                    bonding: root.nextBonding
                }
            }
        }
    }

    TestCase {
        name: "HomePage"
        when: windowShown

        // The window open in the running test; it goes before the view and the screen it shows.
        property var shownWindow: null

        function cleanup() {
            if (shownWindow)
                shownWindow.destroy()
            shownWindow = null
        }

        // The views with these values over a title taken from an earlier run.
        function makeFakes(values) {
            const fakes = createTemporaryObject(fakesComponent, root)
            fakes.set(Object.assign({ title: "Chasing the supercell" }, values || {}))
            return fakes
        }

        // A window showing the page for a view with these values and a screen with those.
        function open(viewValues, screenValues, account, bonding) {
            root.nextFakes = makeFakes(viewValues)
            root.nextScreen = createTemporaryObject(screenComponent, root, screenValues || {})
            root.nextAccount = account || null
            root.nextBonding = bonding || null
            const window = createTemporaryObject(windowComponent, root)
            verify(window)
            tryCompare(window, "visible", true)
            shownWindow = window
            return { window: window, page: window.page, view: root.nextFakes.view, fakes: root.nextFakes, screen: root.nextScreen }
        }

        function request(values) {
            return createTemporaryObject(requestComponent, root, values)
        }

        function shown(page, name) {
            const item = findChild(page, name)
            return item !== null && item.visible
        }

        function test_states_data() {
            return [
                { tag: "loading, even with a notice", view: { loading: true, notice: "No camera", fatalError: "FFmpeg is missing" },
                  spinner: true, fatal: false, header: false },
                { tag: "fatal", view: { fatalError: "Beamup can't find FFmpeg.", hasPreview: true, previewWidth: 640, previewHeight: 360 },
                  spinner: false, fatal: true, header: false },
                { tag: "idle", view: { hasPreview: true, previewWidth: 640, previewHeight: 360 },
                  spinner: false, fatal: false, header: true },
            ]
        }

        function test_states(data) {
            const t = open(data.view)
            compare(shown(t.page, "spinner"), data.spinner)
            compare(shown(t.page, "fatal"), data.fatal)
            compare(shown(t.page, "header"), data.header)
            compare(shown(t.page, "preview"), data.header)
            compare(shown(t.page, "notice"), false)
            compare(findChild(t.page, "more") !== null, data.header)
            if (data.fatal)
                compare(findChild(t.page, "fatalText").text, data.view.fatalError)
        }

        function test_panels_data() {
            return [
                { tag: "idle", view: { phase: "idle" }, live: false, comments: false },
                { tag: "failed", view: { phase: "failed", hasChat: true }, live: false, comments: false },
                { tag: "start under way", view: { starting: true, phase: "idle" }, live: true, comments: false },
                { tag: "live without comments", view: { phase: "live" }, live: true, comments: false },
                { tag: "live with comments", view: { phase: "live", hasChat: true }, live: true, comments: true },
                { tag: "live, nobody counted yet", view: { phase: "live", viewers: [] }, live: true, comments: false },
                { tag: "stopping", view: { phase: "stopping", hasChat: true }, live: true, comments: true },
            ]
        }

        function test_panels(data) {
            const viewers = [{ kind: "youtube", count: 3 }]
            const chat = [{ isNotice: false, platform: "youtube", author: "Sam", target: "", text: "<b>wow</b>" }]
            const values = Object.assign({ viewers: viewers, chat: chat }, data.view)
            const t = open(values)
            compare(shown(t.page, "livePanel"), data.live)
            compare(shown(t.page, "setupPanel"), !data.live)
            // An empty viewer card takes no room, not even the gap before it.
            compare(shown(t.page, "viewers"), data.live && values.viewers.length > 0)
            compare(shown(t.page, "comments"), data.comments)
            compare(findChild(t.page, "viewers").viewers, values.viewers)
            compare(findChild(t.page, "comments").chat, t.fakes.broadcast.chat)
            compare(t.fakes.broadcast.chat.count, chat.length)
        }

        function test_panels_follow_the_broadcast() {
            const t = open({ phase: "idle" })
            verify(shown(t.page, "setupPanel"))
            t.view.starting = true
            verify(shown(t.page, "livePanel"))
            t.view.phase = "live"
            t.view.starting = false
            verify(shown(t.page, "livePanel"))
            t.view.phase = "idle"
            verify(shown(t.page, "setupPanel"))
            verify(!shown(t.page, "livePanel"))
        }

        function test_panel_requests_reach_the_flows() {
            const t = open({ title: "Hail core" })
            const setup = findChild(t.page, "setupPanel")
            compare(setup.title, "Hail core")
            setup.connectRequested("youtube")
            setup.addRequested()
            setup.editRequested("rtmp_1")
            setup.beamUpRequested()
            setup.titleEdited("Wall cloud")
            compare(t.screen.calls, ["connect youtube", "add", "edit rtmp_1", "beamUp"])
            compare(t.view.calls, [["setTitle", "Wall cloud"]])
            compare(setup.title, "Wall cloud")

            // The page keeps the text being edited through a broadcast.
            t.view.title = "Something else"
            t.view.phase = "live"
            findChild(t.page, "endButton").endRequested()
            compare(t.screen.calls[4], "end")
            t.view.phase = "idle"
            compare(findChild(t.page, "setupPanel").title, "Wall cloud")
        }

        function test_title_taken_once_loaded() {
            const t = open({ loading: true, title: "" })
            t.view.title = "Restored title"
            t.view.loading = false
            compare(findChild(t.page, "setupPanel").title, "Restored title")
            t.view.title = "Changed later"
            compare(findChild(t.page, "setupPanel").title, "Restored title")
        }

        function test_menu_data() {
            return [
                { tag: "without an account", account: null, accountEntry: false },
                { tag: "with an account", account: { userId: "u1" }, accountEntry: true },
            ]
        }

        function test_menu(data) {
            const t = open({}, {}, data.account)
            const more = findChild(t.page, "more")
            compare(more.ToolTip.text, "More")
            mouseClick(more)
            const menu = findChild(t.page, "menu")
            tryCompare(menu, "opened", true)
            const account = findChild(t.page, "account")
            const diagnostics = findChild(t.page, "diagnostics")
            compare(account.visible, data.accountEntry)
            compare(account.text, "Account")
            compare(diagnostics.text, "Something wrong? Copy details")
            // Every entry shows whole, in a menu under the button whose right edge keeps clear of
            // the window's.
            for (const entry of [account, diagnostics])
                verify(entry.availableWidth >= entry.implicitContentWidth, entry.text)
            const place = menu.background.mapToItem(null, 0, 0)
            fuzzyCompare(place.x + menu.background.width, more.mapToItem(null, more.width, 0).x, 1)
            verify(place.x + menu.background.width <= t.window.width - 8, "clear of the window's edge")
            mouseClick(diagnostics)
            compare(t.screen.calls, ["copyDiagnostics"])
            tryCompare(menu, "visible", false)
        }

        // "Account" opens the account page over the main screen; its back control closes it.
        function test_account_opens_the_account_page() {
            const rig = Rig.account(true)
            const t = open({}, {}, rig.page)
            mouseClick(findChild(t.page, "more"))
            tryCompare(findChild(t.page, "menu"), "opened", true)
            const entry = findChild(t.page, "account")
            verify(entry.visible)
            mouseClick(entry)
            tryVerify(() => t.window.stack.currentItem && t.window.stack.currentItem.objectName === "accountPage")
            const accountPage = t.window.stack.currentItem
            compare(accountPage.model, rig.page)
            tryCompare(t.window.stack, "busy", false)
            mouseClick(findChild(accountPage, "back"))
            tryCompare(t.window.stack, "depth", 1)
        }

        function test_strips_data() {
            return [
                { tag: "problem", view: { notice: "Twitch didn't start." }, name: "notice", other: "info",
                  icon: "info", call: ["clearNotice"] },
                { tag: "info", view: { info: "You're live on YouTube." }, name: "info", other: "notice",
                  icon: "check_circle", call: ["clearInfo"] },
            ]
        }

        function test_strips(data) {
            const t = open(data.view)
            verify(shown(t.page, data.name))
            verify(!shown(t.page, data.other))
            const strip = findChild(t.page, data.name)
            compare(findChild(strip, "text").text, data.view[data.name])
            compare(findChild(strip, "text").textFormat, Text.PlainText)
            compare(findChild(strip, "icon").name, data.icon)
            const dismiss = findChild(strip, "dismiss")
            compare(dismiss.ToolTip.text, "Dismiss")
            mouseClick(dismiss)
            compare(t.view.calls, [data.call])
        }

        function test_question_data() {
            return [
                { tag: "yes", press: "yes", answers: [true] },
                { tag: "no", press: "no", answers: [false] },
                { tag: "dismissed", press: "", answers: [false] },
            ]
        }

        function test_question(data) {
            const t = open({ phase: "live" })
            const asked = request({ dialog: "QuestionDialog",
                                    properties: { title: "You're live", text: "Closing will end your broadcast everywhere.",
                                                  noText: "Keep streaming", yesText: "End and close" } })
            t.screen.dialogRequested(asked)
            const dialog = findChild(t.page, "questionDialog")
            verify(dialog)
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog, "title").text, "You're live")
            compare(findChild(dialog.contentItem, "text").text, "Closing will end your broadcast everywhere.")
            compare(findChild(dialog.contentItem, "no").text, "Keep streaming")
            const yes = findChild(dialog.contentItem, "yes")
            compare(yes.text, "End and close")
            compare(yes.fill, Theme.error)
            if (data.press !== "")
                mouseClick(findChild(dialog.contentItem, data.press))
            else
                keyClick(Qt.Key_Escape)
            tryVerify(() => findChild(t.page, "questionDialog") === null)
            compare(asked.answers, data.answers)
        }

        function test_sign_in_data() {
            return [
                { tag: "closed by the flow", cancel: false, answers: [null] },
                { tag: "cancelled", cancel: true, answers: ["cancel"] },
                { tag: "closed by a flow that then lets go of it", cancel: false, forget: true },
            ]
        }

        function test_sign_in(data) {
            const t = open()
            const connector = Rig.connector("twitch", "Twitch")
            const asked = request({ dialog: "AuthDialog", properties: { connector: connector } })
            t.screen.dialogRequested(asked)
            const dialog = findChild(t.page, "signInDialog")
            verify(dialog)
            tryCompare(dialog, "opened", true)
            compare(dialog.connector, connector)
            // A tap outside doesn't close it; Esc cancels, as Cancel does.
            compare(dialog.closePolicy, Popup.CloseOnEscape)
            if (data.cancel)
                mouseClick(findChild(dialog.contentItem, "cancel"))
            // The flow asks to close it as it ends, whether or not the user cancelled.
            asked.closeRequested()
            if (data.forget) {
                asked.destroy()
                tryVerify(() => findChild(t.page, "signInDialog") === null)
                return
            }
            tryVerify(() => findChild(t.page, "signInDialog") === null)
            compare(asked.answers, data.answers)
        }

        function test_stream_key_dialogs_data() {
            return [
                { tag: "preset picker", name: "presetPicker", dialog: "PresetPicker",
                  properties: { presets: [{ kind: "kick", name: "Kick", summary: "" }] },
                  given: { presets: [{ kind: "kick", name: "Kick", summary: "" }] }, result: "kick" },
                { tag: "set-up dialog", name: "destinationSetup", dialog: "DestinationSetupDialog", form: "custom",
                  properties: { isNew: true }, given: { isNew: true }, result: "saved" },
                { tag: "fresh key", name: "freshKey", dialog: "FreshKeyDialog", form: "tiktok",
                  properties: { canSkip: true }, given: { canSkip: true }, result: "skip" },
                { tag: "fresh key dismissed", name: "freshKey", dialog: "FreshKeyDialog", form: "tiktok",
                  properties: {}, given: { canSkip: false }, result: null },
            ]
        }

        function test_stream_key_dialogs(data) {
            const t = open()
            const properties = Object.assign({}, data.properties)
            // A stream-key dialog gets its destination through a form of its own.
            if (data.form)
                properties.form = createTemporaryObject(streamKeyFormComponent, root,
                                                        { connector: Rig.streamKeyDestination(data.form) })
            const asked = request({ dialog: data.dialog, properties: properties })
            t.screen.dialogRequested(asked)
            const dialog = findChild(t.page, data.name)
            verify(dialog)
            for (const key in data.given)
                compare(dialog[key], data.given[key], key)
            if (data.form)
                compare(dialog.form, properties.form)
            tryCompare(dialog, "opened", true)
            if (data.result !== null)
                dialog.finished(data.result)
            dialog.close()
            tryVerify(() => findChild(t.page, data.name) === null)
            compare(asked.answers, [data.result])
        }

        // A flow lets go of a stream-key dialog's form as soon as it has the answer; the dialog has
        // gone by then and never shows a form that is no more.
        function test_dialog_goes_before_its_form_data() {
            return [
                { tag: "saved", result: "saved" },
                { tag: "dismissed", result: null },
            ]
        }

        function test_dialog_goes_before_its_form(data) {
            failOnWarning(/TypeError/)
            const t = open()
            const form = streamKeyFormComponent.createObject(root, { connector: Rig.streamKeyDestination("custom") })
            const asked = request({ dialog: "DestinationSetupDialog", properties: { form: form, isNew: true } })
            // As the flow, woken on the next turn, does.
            asked.answered.connect(() => Qt.callLater(() => form.destroy()))
            t.screen.dialogRequested(asked)
            const dialog = findChild(t.page, "destinationSetup")
            tryCompare(dialog, "opened", true)
            if (data.result !== null)
                dialog.answer(data.result)
            else
                dialog.close()
            tryVerify(() => findChild(t.page, "destinationSetup") === null)
            wait(50)
            compare(asked.answers, [data.result])
        }

        // A name the page has no dialog for is answered null at once.
        function test_unknown_dialog() {
            const t = open()
            const asked = request({ dialog: "NoSuchDialog" })
            t.screen.dialogRequested(asked)
            compare(asked.answers, [null])
        }

        function test_welcome_page_data() {
            return [
                { tag: "finished", finish: true, answers: ["lookAround"] },
                { tag: "closed by the flow", finish: false, answers: [null] },
            ]
        }

        function test_welcome_page(data) {
            const t = open()
            const asked = request({ dialog: "WelcomePage" })
            t.screen.dialogRequested(asked)
            compare(t.window.stack.depth, 2)
            compare(t.window.stack.currentItem.objectName, "welcomePage")
            if (data.finish)
                t.window.stack.currentItem.finished("lookAround")
            else
                asked.closeRequested()
            tryCompare(t.window.stack, "depth", 1)
            tryCompare(t.window.stack, "busy", false)
            compare(asked.answers, data.answers)
        }

        function test_welcome_asked_after_first_frame_data() {
            return [
                { tag: "due", due: true, calls: ["welcome"] },
                { tag: "not due", due: false, calls: [] },
            ]
        }

        function test_welcome_asked_after_first_frame(data) {
            const t = open({}, { welcomeDue: data.due })
            waitForRendering(t.page)
            // Later frames ask nothing more.
            t.view.notice = "Something to draw"
            waitForRendering(t.page)
            compare(t.screen.calls, data.calls)
        }

        function test_close_interception_data() {
            return [
                { tag: "the flow lets it go later", atOnce: false },
                { tag: "the flow lets it go from inside the close", atOnce: true },
            ]
        }

        function test_close_interception(data) {
            const t = open({ phase: "live" }, { closeAtOnce: data.atOnce })
            t.window.close()
            compare(t.screen.calls, ["windowClose"])
            if (!data.atOnce) {
                verify(t.window.visible)
                t.screen.closeAllowed = true
                t.screen.closeWindow()
            }
            tryCompare(t.window, "visible", false)
            compare(t.screen.calls, ["windowClose"])
        }

        function test_preview_size_data() {
            return [
                { tag: "no preview takes no space", has: false, w: 0, h: 0, phase: "idle", boxW: 0, boxH: 0 },
                { tag: "height 0 is 16:9", has: true, w: 640, h: 0, phase: "idle", boxW: 588, boxH: 330.75 },
                { tag: "upright, 40 % of the window", has: true, w: 720, h: 1280, phase: "idle", boxW: 202.5, boxH: 360 },
                { tag: "upright live, 60 % of the window", has: true, w: 720, h: 1280, phase: "live", boxW: 303.75, boxH: 540 },
            ]
        }

        function test_preview_size(data) {
            const t = open({ hasPreview: data.has, previewWidth: data.w, previewHeight: data.h, phase: data.phase,
                             previewFrame: Rig.frame(32, 18, "red") })
            const preview = findChild(t.page, "preview")
            compare(preview.visible, data.has)
            if (!data.has) {
                compare(preview.height, 0)
                return
            }
            waitForItemPolished(findChild(t.page, "column"))
            const box = findChild(preview, "pictureBox")
            fuzzyCompare(box.width, data.boxW, 0.5)
            fuzzyCompare(box.height, data.boxH, 0.5)
            fuzzyCompare(preview.height, data.boxH, 0.5)
            verify(findChild(preview, "fullScreenHint").visible)
        }

        // Before a broadcast the full-screen hint always shows; while live it would cover the
        // graphics' LIVE mark in the picture's corner, so it shows only while the pointer is
        // over the picture.
        function test_full_screen_hint_data() {
            return [
                { tag: "setup", phase: "idle", away: 1, over: 1 },
                { tag: "live", phase: "live", away: 0, over: 1 },
            ]
        }

        function test_full_screen_hint(data) {
            const t = open({ hasPreview: true, previewWidth: 1280, previewHeight: 720, phase: data.phase,
                             previewFrame: Rig.frame(32, 18, "red") })
            const preview = findChild(t.page, "preview")
            const hint = findChild(preview, "fullScreenHint")
            verify(hint.visible)
            tryCompare(hint, "opacity", data.away)
            const box = findChild(preview, "pictureBox")
            // The page laid out in its window first, so the picture stays where the pointer goes.
            tryVerify(() => t.page.width === t.window.width && t.page.height === t.window.height)
            grabImage(t.page)
            mouseMove(box, box.width / 2, box.height / 2)
            tryCompare(hint, "opacity", data.over)
            mouseMove(t.page, 2, t.page.height - 2)
            tryCompare(hint, "opacity", data.away)
        }

        // Screenshots of the page before and after the first picture (of the camera, or of the
        // broadcast once it goes live or has ended): the preview's place is kept from the start,
        // black and at the shape the picture will have, so the panel under it, its buttons
        // included, is drawn at the same place, pixel for pixel. Steps marked `before` set the
        // scene up and aren't compared.
        function test_preview_keeps_its_place_data() {
            const camera = { id: "cam", name: "Front", isNetwork: false, isCameraSound: false, isTest: false }
            const live = { phase: "live", elapsedSeconds: 5, micLevel: 0.4 }
            return [
                { tag: "going live", view: live, buttons: ["endButton", "mute", "graphics"],
                  steps: [{ has: false }, { has: true, w: 1280, h: 720 }] },
                { tag: "going live with a 4:3 camera", view: { camera: camera, cameras: [camera] }, buttons: ["endButton", "mute"],
                  steps: [{ before: true, has: true, w: 640, h: 480 }, { view: live, has: false }, { has: true, w: 1280, h: 960 }] },
                { tag: "going live upright", view: { camera: camera, cameras: [camera] }, buttons: ["endButton", "mute"],
                  steps: [{ before: true, has: true, w: 640, h: 360 },
                          { view: Object.assign({ uprightBroadcast: true }, live), has: false }, { has: true, w: 360, h: 640 }] },
                { tag: "still starting", view: { phase: "starting", starting: true }, buttons: ["endButton"],
                  steps: [{ has: false }, { has: true, w: 1280, h: 720 }] },
                { tag: "after ending", view: { phase: "idle", camera: camera, cameras: [camera] },
                  buttons: ["beamUp", "addCamera"], steps: [{ has: false }, { has: true, w: 640, h: 360 }] },
                { tag: "after ending an upright broadcast", view: { camera: camera, cameras: [camera] },
                  buttons: ["beamUp", "addCamera"],
                  steps: [{ before: true, has: true, w: 640, h: 360 },
                          { before: true, view: Object.assign({ uprightBroadcast: true }, live), has: true, w: 360, h: 640 },
                          // Ended, while the broadcast's last picture still shows for a moment.
                          { before: true, view: { phase: "idle", uprightBroadcast: false }, has: true, w: 360, h: 640 },
                          { has: false }, { has: true, w: 640, h: 360 }] },
            ]
        }

        // Whether two screenshots of the window agree in every other pixel of a rectangle.
        function samePixels(a, b, rect) {
            for (let y = Math.ceil(rect.y); y < rect.y + rect.height; y += 2) {
                for (let x = Math.ceil(rect.x); x < rect.x + rect.width; x += 2) {
                    if (a.pixel(x, y) !== b.pixel(x, y))
                        return false
                }
            }
            return true
        }

        function test_preview_keeps_its_place(data) {
            const t = open(data.view)
            const column = findChild(t.page, "column")
            const preview = findChild(t.page, "preview")
            let first = null
            for (const step of data.steps) {
                for (const key in step.view || {})
                    t.view[key] = step.view[key]
                t.view.hasPreview = step.has
                t.view.previewWidth = step.w || 0
                t.view.previewHeight = step.h || 0
                t.view.previewFrame = step.has ? Rig.frame(64, 48, "red") : null
                const panel = findChild(t.page, "panel")
                // The page is laid out in its window before each screenshot.
                tryVerify(() => t.page.height === t.window.height && panel.width === column.width && panel.height > 100)
                waitForItemPolished(column)
                if (step.before)
                    continue
                verify(preview.visible)
                const places = {}
                for (const name of data.buttons) {
                    const button = findChild(t.page, name)
                    verify(button && button.visible, name)
                    places[name] = button.mapToItem(null, 0, 0)
                }
                const corner = panel.mapToItem(null, 0, 0)
                const shot = { places: places, height: preview.height, image: grabImage(t.page),
                               panel: Qt.rect(corner.x, corner.y, panel.width, Math.min(panel.height, t.page.height - corner.y)) }
                if (first === null) {
                    first = shot
                    verify(shot.height > 0)
                    continue
                }
                fuzzyCompare(shot.height, first.height, 0.5)
                for (const name of data.buttons) {
                    fuzzyCompare(shot.places[name].x, first.places[name].x, 0.5, name)
                    fuzzyCompare(shot.places[name].y, first.places[name].y, 0.5, name)
                }
                compare(shot.panel, first.panel)
                verify(samePixels(shot.image, first.image, first.panel), "the panel is drawn as before")
            }
        }

        // Going live, the encoder's figures and the upload arrive a moment after "Live": nothing
        // the user may be about to press moves when they do, and the end button is in view
        // whole, in the window's first size and in the smallest the program allows.
        function test_live_lines_keep_their_place_data() {
            return [
                { tag: "first size", width: 620, height: 900 },
                { tag: "smallest size", width: 480, height: 640 },
            ]
        }

        function test_live_lines_keep_their_place(data) {
            const rig = Rig.bonding(true)
            rig.setUpload(null)
            const t = open({ phase: "live", elapsedSeconds: 1, micLevel: 0.4, hasPreview: true, previewWidth: 1280,
                             previewHeight: 720, fps: null, bitrate: "" }, {}, null, rig.view)
            t.window.width = data.width
            t.window.height = data.height
            const places = () => {
                // Drawn, so every layout in the page has placed its items.
                grabImage(t.page)
                const found = {}
                for (const name of ["endButton", "mute", "graphics"]) {
                    const item = findChild(t.page, name)
                    verify(item && item.visible, name)
                    const corner = item.mapToItem(null, 0, 0)
                    found[name] = { x: corner.x, y: corner.y, width: item.width, height: item.height }
                }
                return found
            }
            tryVerify(() => t.page.width === data.width && t.page.height === data.height)
            const before = places()
            verify(!findChild(t.page, "figures").visible)

            t.view.fps = 29.97
            t.view.bitrate = "8160.2kbits/s"
            rig.setUpload(8160)
            compare(findChild(t.page, "figures").text, "30 fps  ·  8160.2kbits/s")
            compare(findChild(t.page, "uploadText").text, "Upload  8.2 Mbps")
            verify(findChild(t.page, "figures").visible)
            const after = places()
            for (const name in before) {
                fuzzyCompare(after[name].x, before[name].x, 0.5, name)
                fuzzyCompare(after[name].y, before[name].y, 0.5, name)
            }
            const end = after.endButton
            verify(end.y >= 0 && end.y + end.height <= data.height, "the end button is in the window: " + JSON.stringify(end))
            verify(end.x >= 0 && end.x + end.width <= data.width, "the end button is in the window: " + JSON.stringify(end))
            compare(end.height, 64)
        }

        // A quick double-click on the main button starts the broadcast and nothing more, though
        // the end button, reading "Cancel", takes the main button's place at the window's bottom:
        // it lets the second click pass. A click of its own, later, cancels.
        function test_double_click_on_beamup_data() {
            return [
                { tag: "1600x1000", width: 1600, height: 1000 },
                { tag: "620x900", width: 620, height: 900 },
                { tag: "480x640", width: 480, height: 640 },
            ]
        }

        function test_double_click_on_beamup(data) {
            const t = open({ phase: "idle", canBeamup: true, hasPreview: true, previewWidth: 1280, previewHeight: 720 })
            t.window.width = data.width
            t.window.height = data.height
            tryVerify(() => t.page.width === data.width && t.page.height === data.height)
            const column = findChild(t.page, "column")
            waitForItemPolished(column)
            const scroller = column.parent.parent
            scroller.contentY = Math.max(0, scroller.contentHeight - scroller.height)
            const beamUp = findChild(t.page, "beamUp")
            const spot = beamUp.mapToItem(null, beamUp.width / 2, beamUp.height / 2)
            const end = findChild(t.page, "endButton")
            compare(end.armDelay, 500)
            // Held unarmed for the test, however slowly the machine gets to the second click.
            end.armDelay = 3600000

            mouseClick(t.window.contentItem, spot.x, spot.y)
            compare(t.screen.calls, ["beamUp"])
            t.view.starting = true
            verify(shown(t.page, "livePanel"))
            waitForItemPolished(findChild(t.page, "endBar"))
            const corner = end.mapToItem(null, 0, 0)
            const under = spot.x >= corner.x && spot.x < corner.x + end.width && spot.y >= corner.y && spot.y < corner.y + end.height
            compare(end.text, "Cancel")
            verify(!end.armed)
            mouseClick(t.window.contentItem, spot.x, spot.y)
            compare(t.screen.calls, ["beamUp"])

            end.armDelay = 1
            tryCompare(end, "armed", true)
            mouseClick(end)
            compare(t.screen.calls, ["beamUp", "end"])
            // Where the window is short, the two buttons are at the same place.
            if (data.height <= 900)
                verify(under, "the end button lies where the main button was")
        }

        // Every line of the live panel's card stays inside the card, whatever it says, in the
        // smallest window the program allows and in its first size.
        function test_live_card_holds_its_lines_data() {
            const rows = []
            const states = [
                { tag: "struggling, silent microphone", view: { struggling: true, micLevel: 0.01 } },
                { tag: "weak signal, no level yet", view: { struggling: true, qualityLowered: true, micLevel: null } },
                { tag: "quality lowered, muted", view: { qualityLowered: true, micMuted: true, micLevel: 0.5 } },
                { tag: "nobody reached, recording", view: { reachesNobody: true, recordingTo: "Videos > Beamup", micLevel: 0.5 } },
                { tag: "test microphone", view: { microphone: { id: "beamup:silence", name: "Silence", isTest: true }, micLevel: 0 } },
            ]
            for (const size of [[480, 640], [620, 900]])
                for (const state of states)
                    rows.push({ tag: size[0] + "x" + size[1] + ", " + state.tag, width: size[0], height: size[1], view: state.view })
            return rows
        }

        function test_live_card_holds_its_lines(data) {
            const t = open(Object.assign({ phase: "live", elapsedSeconds: 3725, fps: 29.97, bitrate: "8160.2kbits/s",
                                           canFlipCamera: true, hasPreview: true, previewWidth: 1280, previewHeight: 720 },
                                         data.view))
            t.window.width = data.width
            t.window.height = data.height
            tryVerify(() => t.page.width === data.width && t.page.height === data.height)
            const card = findChild(t.page, "liveCard")
            verify(card)
            grabImage(t.page)
            const outside = []
            const visit = item => {
                if (!item.visible || item.width <= 0 || item.height <= 0)
                    return
                const at = item.mapToItem(card, 0, 0)
                if (item !== card && (at.x < -0.5 || at.x + item.width > card.width + 0.5))
                    outside.push((item.objectName || item.text || String(item)) + " " + Math.round(at.x) + "+" + Math.round(item.width))
                for (let i = 0; i < item.children.length; ++i)
                    visit(item.children[i])
            }
            visit(card)
            compare(outside, [])
        }

        function test_camera_view() {
            const t = open({ hasPreview: true, previewWidth: 640, previewHeight: 360, phase: "live", elapsedSeconds: 65,
                             viewers: [{ kind: "youtube", count: 3 }, { kind: "twitch", count: 4 }],
                             qualityLowered: true, previewFrame: Rig.frame(32, 18, "red") })
            mouseClick(findChild(t.page, "tapArea"))
            compare(t.window.stack.depth, 2)
            const camera = t.window.stack.currentItem
            compare(camera.objectName, "cameraView")
            compare(camera.viewerCounts, [3, 4])
            compare(camera.phase, "live")
            compare(camera.elapsedSeconds, 65)
            verify(camera.qualityLowered)
            compare(t.view.calls, [["refreshCameraControls"]])

            camera.micMutedRequested(true)
            compare(t.view.calls, [["refreshCameraControls"], ["setMicMuted", true]])
            t.view.micMuted = true
            verify(camera.micMuted)

            camera.closeRequested()
            tryCompare(t.window.stack, "depth", 1)
            tryCompare(t.window.stack, "busy", false)
        }

        // The bonding view reaches the set-up panel, the live panel and the camera view.
        function test_bonding_reaches_every_panel() {
            const bonding = Rig.bonding(true).view
            const t = open({ phase: "idle", hasPreview: true, previewWidth: 640, previewHeight: 360 }, {}, null, bonding)
            compare(findChild(t.page, "setupPanel").bonding, bonding)
            t.view.phase = "live"
            compare(findChild(t.page, "livePanel").bonding, bonding)
            mouseClick(findChild(t.page, "tapArea"))
            compare(t.window.stack.currentItem.bonding, bonding)
            t.window.stack.currentItem.closeRequested()
            tryCompare(t.window.stack, "busy", false)
        }

        function test_toast_replaces_toast() {
            const t = open()
            const bar = t.page.snackBar
            verify(!bar.shown)
            t.screen.toast("Twitch connected.")
            verify(bar.shown)
            compare(bar.text, "Twitch connected.")
            t.screen.toast("Copied. Paste it into a message to Alex.")
            verify(bar.shown)
            compare(bar.text, "Copied. Paste it into a message to Alex.")
            compare(findChild(t.page, "snackText").textFormat, Text.PlainText)
        }
    }
}
