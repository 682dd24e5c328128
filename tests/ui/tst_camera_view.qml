import QtQuick
import QtQuick.Window
import QtTest
import Beamup
import BeamupTest

Item {
    id: root
    width: 640
    height: 480

    Component {
        id: pageComponent
        CameraViewPage {
            anchors.fill: parent
        }
    }

    FakePreviewView {
        id: picture
        previewFrame: Rig.frame(64, 36, "red")
    }

    SignalSpy {
        id: muteSpy
        signalName: "micMutedRequested"
    }

    SignalSpy {
        id: closeSpy
        signalName: "closeRequested"
    }

    TestCase {
        name: "CameraViewPage"
        when: windowShown

        function makePage(properties) {
            const page = createTemporaryObject(pageComponent, root, properties)
            verify(page)
            return page
        }

        function shown(page, name) {
            const item = findChild(page, name)
            verify(item, name)
            return item.visible
        }

        function test_top_bar_per_phase_data() {
            return [
                { tag: "idle", phase: "idle", live: false },
                { tag: "starting", phase: "starting", live: false },
                { tag: "live", phase: "live", live: true },
                { tag: "stopping", phase: "stopping", live: false },
                { tag: "failed", phase: "failed", live: false },
            ]
        }

        function test_top_bar_per_phase(data) {
            const page = makePage({ phase: data.phase, viewerCounts: [2], qualityLowered: true })
            verify(shown(page, "back"))
            compare(findChild(page, "back").tip, "Back")
            compare(shown(page, "livePill"), data.live)
            compare(shown(page, "viewerPill"), data.live)
            compare(shown(page, "weakPill"), data.live)
            compare(shown(page, "mic"), data.live)
        }

        function test_time_on_air_data() {
            return [
                { tag: "5 s", seconds: 5, shown: "LIVE  00:05" },
                { tag: "59:59", seconds: 3599, shown: "LIVE  59:59" },
                { tag: "an hour", seconds: 3600, shown: "LIVE  1:00:00" },
                { tag: "past ten hours", seconds: 36061, shown: "LIVE  10:01:01" },
                // Every destination dropped: the clock runs on, but not as "LIVE".
                { tag: "nobody receiving", seconds: 65, reachesNobody: true, shown: "NOT LIVE  01:05" },
            ]
        }

        function test_time_on_air(data) {
            const page = makePage({ phase: "live", elapsedSeconds: data.seconds, reachesNobody: !!data.reachesNobody })
            compare(findChild(page, "liveText").text, data.shown)
            const pill = findChild(page, "livePill")
            compare(Qt.colorEqual(pill.fill, Qt.rgba(0, 0, 0, 0.54)), !!data.reachesNobody)
        }

        function test_viewers_data() {
            return [
                { tag: "two destinations", counts: [3, 4], pill: true, shown: "7" },
                { tag: "all zero", counts: [0], pill: true, shown: "0" },
                { tag: "none reports", counts: [], pill: false, shown: "0" },
            ]
        }

        function test_viewers(data) {
            const page = makePage({ phase: "live", viewerCounts: data.counts })
            compare(shown(page, "viewerPill"), data.pill)
            compare(findChild(page, "viewerText").text, data.shown)
        }

        function test_weak_signal_only_when_quality_lowered() {
            const page = makePage({ phase: "live" })
            verify(!shown(page, "weakPill"))
            page.qualityLowered = true
            verify(shown(page, "weakPill"))
        }

        // While live, after the viewers: a pill with the compact links, shown once a bonded
        // broadcast lists its links or an upload rate is known.
        function test_bond_pill_data() {
            return [
                { tag: "nothing known", phase: "live", links: null, upload: null, pill: false },
                { tag: "links listed, none yet", phase: "live", links: [], upload: null, pill: true },
                { tag: "upload rate alone", phase: "live", links: null, upload: 2500, pill: true, texts: ["2.5 Mbps"] },
                { tag: "links", phase: "live", links: [{ name: "Wi-Fi", up: true, kbps: 999 }, { name: "cellular", up: false, kbps: 0 }],
                  upload: 3000, pill: true, texts: ["999 kbps", "lost"] },
                { tag: "not live", phase: "stopping", links: [], upload: 2500, pill: false },
            ]
        }

        function test_bond_pill(data) {
            const bonding = Rig.bonding(true)
            bonding.setLinks(data.links)
            bonding.setUpload(data.upload)
            const page = makePage({ phase: data.phase, viewerCounts: [2], bonding: bonding.view })
            compare(shown(page, "bondPill"), data.pill)
            const pill = findChild(page, "bondPill")
            if (!data.texts)
                return
            verify(pill.x > findChild(page, "viewerPill").x, "after the viewers")
            const shownTexts = []
            const visit = it => {
                if ((it.objectName === "linkText" || it.objectName === "uploadText") && it.visible && it.parent.visible)
                    shownTexts.push(it.text)
                for (let i = 0; i < it.children.length; ++i)
                    visit(it.children[i])
            }
            visit(pill)
            compare(shownTexts, data.texts)
        }

        function test_no_bond_pill_without_bonding() {
            const page = makePage({ phase: "live" })
            verify(!shown(page, "bondPill"))
        }

        function test_microphone_button() {
            const page = makePage({ phase: "live", micMuted: false })
            muteSpy.target = page
            muteSpy.clear()
            const mic = findChild(page, "mic")
            compare(mic.iconName, "mic")
            compare(mic.tip, "Mute microphone")
            mouseClick(mic)
            compare(muteSpy.count, 1)
            compare(muteSpy.signalArguments[0][0], true)

            page.micMuted = true
            compare(mic.iconName, "mic_off")
            compare(mic.tip, "Muted: tap to unmute")
            compare(mic.fill, Qt.color("#ffd54f"))
            compare(mic.ink, Qt.color("black"))
            mouseClick(mic)
            compare(muteSpy.count, 2)
            compare(muteSpy.signalArguments[1][0], false)
        }

        // Without a preview the camera is off; while live there is none only between two of
        // the broadcast's encoders, while it reconnects.
        function test_picture_box_data() {
            return [
                { tag: "no preview", has: false, w: 0, h: 0, phase: "idle", text: "The camera is off." },
                { tag: "no preview while starting", has: false, w: 0, h: 0, phase: "starting", text: "The camera is off." },
                { tag: "no preview while live", has: false, w: 0, h: 0, phase: "live", text: "Reconnecting…" },
                { tag: "16:9", has: true, w: 640, h: 360, boxW: 640, boxH: 360, phase: "idle" },
                { tag: "16:9 while live", has: true, w: 640, h: 360, boxW: 640, boxH: 360, phase: "live" },
                { tag: "height unknown is 16:9", has: true, w: 640, h: 0, boxW: 640, boxH: 360, phase: "idle" },
                { tag: "upright", has: true, w: 360, h: 640, boxW: 270, boxH: 480, phase: "idle" },
            ]
        }

        function test_picture_box(data) {
            const page = makePage({ hasPreview: data.has, previewWidth: data.w, previewHeight: data.h,
                                    source: picture, phase: data.phase })
            compare(shown(page, "noPicture"), !data.has)
            compare(shown(page, "pictureBox"), data.has)
            if (data.has) {
                const box = findChild(page, "pictureBox")
                fuzzyCompare(box.width, data.boxW, 0.5)
                fuzzyCompare(box.height, data.boxH, 0.5)
            } else {
                compare(findChild(page, "noPicture").text, data.text)
            }
        }

        function test_back_and_escape_close() {
            const page = makePage({ phase: "live" })
            closeSpy.target = page
            closeSpy.clear()
            mouseClick(findChild(page, "back"))
            compare(closeSpy.count, 1)
            keyClick(Qt.Key_Escape)
            compare(closeSpy.count, 2)
        }

        function test_full_screen_while_shown() {
            const page = makePage({})
            verify(page._window, "the page knows its window")
            tryCompare(page.Window.window, "visibility", Window.FullScreen)
            const window = page.Window.window
            page.destroy()
            tryVerify(() => window.visibility !== Window.FullScreen)
        }
    }
}
