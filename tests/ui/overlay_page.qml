import QtQuick
import QtQuick.Controls
import QtTest
import Beamup
import BeamupTest

// The graphics page over real graphics (the rig's controller, a scripted engine and location).
Item {
    id: root
    width: 1200
    height: 900

    Component {
        id: pageComponent
        OverlayPage {}
    }

    SignalSpy {
        id: listingSpy
        signalName: "triggered"
    }

    TestCase {
        name: "OverlayPage"
        when: windowShown

        function makePage(style, ports, source, values) {
            const graphics = Rig.graphics(style || {}, ports || [], source || "")
            const page = createTemporaryObject(pageComponent, root,
                                               Object.assign({ graphics: graphics, width: root.width, height: root.height }, values || {}))
            verify(page)
            waitForRendering(page)
            return page
        }

        function item(parent, name) {
            const found = findChild(parent, name)
            verify(found, name)
            return found
        }

        function stored(field) { return Rig.graphicsStored()[field] }

        // Side by side from 900 units wide, the preview on the left; one above the other below.
        function test_shape_data() {
            return [{ tag: "899", width: 899, wide: false }, { tag: "900", width: 900, wide: true }]
        }
        function test_shape(data) {
            const page = makePage({}, [], "", { width: data.width })
            const preview = item(page, "previewColumn")
            const settings = item(page, "settings")
            if (data.wide) {
                verify(preview.x < settings.x)
                verify(Math.abs(preview.y - settings.y) <= 20, "both at the top")
            } else {
                verify(preview.y + preview.height <= settings.y)
            }
        }

        // A page costs what it shows: the preview's clock runs only while its ticker has text to
        // scroll (the example alert, or a message), and then moves the text, not the picture.
        function test_ticker_clock_data() {
            return [
                { tag: "no ticker", style: { showAlerts: false, tickerMessage: "" }, example: true, runs: false },
                { tag: "alerts on, no example alert", style: { showAlerts: true, tickerMessage: "" }, example: false, runs: false },
                { tag: "the example alert", style: { showAlerts: true, tickerMessage: "" }, example: true, runs: true },
                { tag: "a message", style: { showAlerts: false, tickerMessage: "Hail to the north" }, example: false, runs: true },
            ]
        }
        function test_ticker_clock(data) {
            const page = makePage(data.style, [], "", { exampleAlert: data.example })
            const preview = item(page, "preview")
            const clock = item(page, "tickerClock")
            compare(preview.scrolls, data.runs)
            compare(clock.running, data.runs)
            if (!data.runs)
                return
            const text = preview.children[0].children[0]
            const at = text.x
            tryVerify(() => text.x !== at, 2000, "the text moves")
            page.visible = false
            verify(!clock.running, "a page not shown runs no clock")
        }

        // The preview tells the time of the graphics' clock as it goes: a clock with seconds
        // changes every second, one without at the next minute, and a preview that tells no
        // time stays as it is.
        function test_preview_clock_data() {
            const still = { showAlerts: false, tickerMessage: "", showDate: false, showTimer: false }
            return [
                { tag: "a clock with seconds", style: Object.assign({}, still, { showClock: true, clockSeconds: true }),
                  steps: [{ by: 1000, changes: true }, { by: 1000, changes: true }] },
                { tag: "a clock without seconds", style: Object.assign({}, still, { showClock: true, clockSeconds: false }),
                  steps: [{ by: 30000, changes: false }, { by: 15000, changes: true }] },
                { tag: "the date and the time on air only", style: Object.assign({}, still, { showClock: false, showDate: true, showTimer: true }),
                  steps: [{ by: 30000, changes: false }, { by: 15000, changes: false }] },
            ]
        }
        function test_preview_clock(data) {
            // From 20 s into a minute: the first step stays within it, the second goes past it.
            Rig.advance((80 - Rig.now().getSeconds()) % 60 * 1000 - Rig.now().getMilliseconds())
            const page = makePage(data.style, [], "", { exampleAlert: false })
            const preview = item(page, "preview")
            compare(preview.scrolls, false)
            // The whole page is grabbed: grabImage cuts an item out where it stands in its parent.
            let shown = grabImage(root)
            for (const step of data.steps) {
                Rig.advance(step.by)
                waitForRendering(preview)
                const now = grabImage(root)
                compare(!now.equals(shown), step.changes, "after " + step.by + " ms")
                shown = now
            }
        }

        // The wheel over the pinned preview scrolls the settings, and stops at their ends.
        function test_wheel_over_preview_data() {
            return [{ tag: "side by side", width: 1200 }, { tag: "above", width: 800 }]
        }
        function test_wheel_over_preview(data) {
            const page = makePage({ enabled: true, showAlerts: true }, [], "", { width: data.width })
            const flick = item(page, "settings").contentItem
            verify(flick.contentHeight > flick.height, "the settings are longer than the page")
            const box = item(page, "previewBox")
            compare(flick.contentY, 0)
            mouseWheel(box, box.width / 2, box.height / 2, 0, -120)
            tryVerify(() => flick.contentY > 0)
            const after = flick.contentY
            for (let i = 0; i < 200; ++i)
                mouseWheel(box, box.width / 2, box.height / 2, 0, -120)
            tryCompare(flick, "contentY", flick.contentHeight - flick.height)
            verify(flick.contentY > after)
            for (let i = 0; i < 200; ++i)
                mouseWheel(box, box.width / 2, box.height / 2, 0, 120)
            tryCompare(flick, "contentY", 0)
        }

        // With the graphics off the note says so, everything still works, and the switch at the
        // top turns them on.
        function test_off_note_and_switch() {
            const page = makePage({ enabled: false })
            verify(item(page, "offNote").visible)
            verify(!item(page, "liveNote").visible)
            compare(item(page, "enabledText").text, "Off")
            mouseClick(item(page, "layout_topBar"))
            tryVerify(() => page.style.layout === "topBar")
            const layout = item(page, "layout_topBar")
            const before = layout.mapToItem(null, 0, 0)
            mouseClick(item(page, "enabled"))
            tryVerify(() => stored("enabled") === true)
            compare(item(page, "enabledText").text, "On")
            // The note is gone from sight but keeps its place: nothing under the pointer moves.
            compare(item(page, "offNote").opacity, 0)
            waitForItemPolished(layout.parent)
            compare(layout.mapToItem(null, 0, 0).y, before.y)
        }

        function test_live_note() {
            const page = makePage({ enabled: true }, [], "", { isLive: true })
            verify(item(page, "liveNote").visible)
        }

        // A colour picked, even the one already set, makes the theme "Custom"; a theme tile
        // then brings back its colours and nothing else.
        function test_colours_and_theme() {
            const page = makePage({ enabled: true, cornerRadius: 22 })
            verify(item(item(page, "theme_Storm"), "tile").border.width === 2)
            const picker = page.pickColor("Panel colour", "panel")
            tryVerify(() => picker.opened)
            compare(picker.title, "Panel colour")
            mouseClick(findChild(picker.contentItem, "use"))
            tryVerify(() => page.style.themeName === "Custom")
            compare(stored("panel"), 0xFF0E1A2B)
            compare(item(item(page, "theme_Storm"), "tile").border.width, 0)
            // The dialog's dimmed backdrop takes clicks until it has faded out.
            tryVerify(() => root.Window.window.contentItem.childAt(10, 10) !== null && !picker.visible)
            wait(300)
            mouseClick(item(item(page, "theme_Storm"), "tile"))
            tryVerify(() => page.style.themeName === "Storm")
            compare(page.style.cornerRadius, 22)
        }

        // Value texts come from the stored value, the thumb from the value clamped.
        function test_sliders_data() {
            return [
                { tag: "see-through stored", style: { panelOpacity: 0.1 }, row: "seeThrough", text: "90%", thumb: 0.8 },
                { tag: "corners stored", style: { cornerRadius: 40 }, row: "corners", text: "40", thumb: 30 },
                { tag: "text size", style: { textScale: 1.25 }, row: "textSize", text: "125%", thumb: 1.25 },
            ]
        }
        function test_sliders(data) {
            const page = makePage(data.style)
            const row = item(page, data.row)
            compare(item(row, "valueText").text, data.text)
            compare(item(row, "slider").value, data.thumb)
        }

        function test_see_through_sets_opacity() {
            const page = makePage({})
            item(page, "seeThrough").moved(0.25)
            tryVerify(() => Math.abs(stored("panelOpacity") - 0.75) < 1e-9)
            compare(item(item(page, "seeThrough"), "valueText").text, "25%")
        }

        // Sub-options show only with their switch on.
        function test_sub_options() {
            const page = makePage({ showClock: false, showSpeed: false, location: "off", showAlerts: false })
            verify(!item(page, "clock24h").visible)
            verify(!item(page, "speedUnit").visible)
            verify(!item(page, "placeField").visible)
            verify(!item(page, "sourcePicker").visible)
            page.graphics.set({ showClock: true, showSpeed: true, location: "custom", customLocation: "Central OK", enabled: true })
            tryVerify(() => item(page, "clock24h").visible)
            verify(item(page, "speedUnit").visible)
            verify(item(page, "placeField").visible)
            verify(item(page, "sourcePicker").visible)
        }

        // Each keystroke is stored, up to the field's length. The "From" list shows meanwhile,
        // and no keystroke lists the serial ports: only the page's own refresh does, now and then.
        function test_text_fields_data() {
            return [
                { tag: "name", field: "nameField", key: "name", max: 40 },
                { tag: "place", field: "placeField", key: "customLocation", max: 50 },
                { tag: "message", field: "messageField", key: "tickerMessage", max: 120 },
            ]
        }
        function test_text_fields(data) {
            const page = makePage({ enabled: true, showSpeed: true, location: "custom" }, ["COM3", "COM5"])
            listingSpy.target = item(page, "portListing")
            listingSpy.clear()
            tryVerify(() => page.graphics.sources.length === 4)
            const field = item(page, data.field)
            field.forceActiveFocus()
            keyClick("a")
            tryVerify(() => page.style[data.key] === "a")
            for (let i = 0; i < data.max + 5; ++i)
                keyClick("b")
            compare(field.text.length, data.max)
            tryVerify(() => stored(data.key) === field.text)
            // The refresh as the page opened, and one more that may have come before the count began.
            verify(Rig.graphicsPortListings() <= listingSpy.count + 2,
                   Rig.graphicsPortListings() + " listings, " + listingSpy.count + " refreshes counted")
            compare(page.graphics.sources.length, 4)
        }

        // The "From" list: automatic, the location service, the ports, and a saved port not
        // plugged in.
        function test_sources() {
            const page = makePage({ enabled: true, showSpeed: true }, ["COM3=\\Device\\BthModem0", "COM5"], "COM7")
            // The ports are listed away from the window's thread.
            tryVerify(() => page.graphics.sources.length === 5)
            const picker = item(page, "sourcePicker").item
            compare(picker.choices.map(c => c.text), [
                "Find my GPS receiver by itself",
                "This PC's own location (rough, no speed)",
                "Bluetooth GPS receiver on COM3",
                "GPS receiver on COM5",
                "GPS receiver on COM7 (not plugged in)",
            ])
            compare(item(picker, "combo").currentIndex, 4)
            picker.chosen("")
            tryVerify(() => page.graphics.source === "")
        }

        // Where the position comes from, in words.
        function test_location_line() {
            const page = makePage({ enabled: true, showSpeed: true }, [], "windows")
            compare(item(page, "locationLine").text, "Finding where you are…")
            tryVerify(() => { Rig.graphicsMove(35.2226, -97.4395); return page.graphics.locationLine !== "Finding where you are…" })
            compare(item(page, "locationLine").text, "Found you at 35.2226° N, 97.4395° W. From this PC's location service (GeoClue).")
        }

        function test_alert_status() {
            const page = makePage({ enabled: false, showAlerts: true })
            compare(item(page, "alertStatus").text, "Checked once graphics are switched on.")
        }

        // Start over: cancel changes nothing; confirmed keeps on/off and the logo.
        function test_start_over() {
            const page = makePage({ enabled: true, layout: "topBar", name: "Chaser", cornerRadius: 3 })
            compare(item(page, "nameField").text, "Chaser")
            let question = page.startOver()
            tryVerify(() => question.opened)
            mouseClick(findChild(question.footer, "cancel"))
            tryVerify(() => !question.opened)
            compare(page.style.layout, "topBar")
            question = page.startOver()
            tryVerify(() => question.opened)
            mouseClick(findChild(question.footer, "confirm"))
            tryVerify(() => page.style.layout === "lowerThird")
            compare(page.style.enabled, true)
            compare(page.style.cornerRadius, 10)
            compare(page.style.name, "")
            compare(item(page, "nameField").text, "")
        }

        // The preview box is 9:16 upright, at most half the page's height.
        function test_upright_preview() {
            const page = makePage({})
            mouseClick(item(page, "upright"))
            const box = item(page, "previewBox")
            tryVerify(() => Math.abs(box.width / box.height - 9 / 16) < 0.01)
            verify(box.height <= page.height * 0.5 + 0.5)
        }
    }
}
