import QtQuick
import QtTest
import Beamup

Item {
    id: root
    width: 620
    height: 900

    Component {
        id: pageComponent
        WelcomePage {
            anchors.fill: parent
        }
    }

    SignalSpy {
        id: finishedSpy
        signalName: "finished"
    }

    TestCase {
        name: "WelcomePage"
        when: windowShown

        function init() {
            root.width = 620
            root.height = 900
        }

        function makePage(values) {
            const page = createTemporaryObject(pageComponent, root, values || {})
            verify(page)
            return page
        }

        // Every text item under `item`, depth first.
        function texts(item) {
            let found = []
            if (item.text !== undefined && typeof item.text === "string" && item.font !== undefined)
                found.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                found = found.concat(texts(item.children[i]))
            return found
        }

        function test_texts_present() {
            const page = makePage()
            const shown = texts(page.contentItem).concat(texts(page.footer))
            for (const text of ["Welcome to Beamup", "Chase the storm. Stream it everywhere.",
                                "One button takes you live on all of these at once:",
                                "YouTube", "Facebook", "Twitch", "Kick", "+ more",
                                "Connect once", "Made for the road", "Storm-chase graphics", "Your webcam or a Wi-Fi camera",
                                "Sign in to your channels one time. After that, going live everywhere is one press.",
                                "Your stream holds through dead spots, and the picture eases down on a weak signal instead of cutting out.",
                                "Your name, the clock, where you are, your speed and live weather alerts, right on the picture.",
                                "No other streaming software to set up. Save a recording on this device too, if you like.",
                                "Get started"])
                verify(shown.indexOf(text) >= 0, text)
        }

        function test_logo() {
            const page = makePage()
            const image = findChild(page, "logoImage")
            verify(image)
            compare(image.sourceSize.width, 384)
            tryCompare(image, "status", Image.Ready)
            compare(image.width, image.height)
        }

        function test_get_started_mid_entrance() {
            const page = makePage()
            finishedSpy.target = page
            finishedSpy.clear()
            verify(page.entering, "the entrance still plays")
            mouseClick(findChild(page, "getStarted"))
            compare(finishedSpy.count, 1)
            compare(finishedSpy.signalArguments[0][0], "lookAround")
        }

        function test_glow_data() {
            return [
                { tag: "moving", reduced: false, glowing: true },
                { tag: "reduced motion", reduced: true, glowing: false },
            ]
        }

        function test_glow(data) {
            const page = makePage({ reducedMotion: data.reduced })
            compare(page.glowing, data.glowing)
            verify(page.entering, "the entrance plays either way")
            if (data.reduced) {
                compare(page.glow, 0.5)
                fuzzyCompare(page.glowOpacity, 0.29, 1e-9)
                fuzzyCompare(page.glowBlur, 41, 1e-9)
                fuzzyCompare(page.glowSpread, 4, 1e-9)
            }
            // The setting can change while the page is shown.
            page.reducedMotion = !data.reduced
            compare(page.glowing, !data.glowing)
            if (!data.reduced)
                compare(page.glow, 0.5)
        }

        function test_short_window_scrolls() {
            root.height = 420
            const page = makePage()
            const button = findChild(page, "getStarted")
            const scroller = findChild(page, "scroller")
            verify(scroller.contentHeight > scroller.height, "the content is taller than the window")
            const bottom = button.mapToItem(root, 0, button.height).y
            verify(bottom <= root.height, "the button stays inside the window")
            compare(button.height, 52)

            scroller.contentY = scroller.contentHeight - scroller.height
            verify(bottom === button.mapToItem(root, 0, button.height).y, "the button doesn't scroll")
            finishedSpy.target = page
            finishedSpy.clear()
            mouseClick(button)
            compare(finishedSpy.count, 1)
        }

        function test_chips_wrap_centred() {
            root.width = 300
            const page = makePage()
            const chips = findChild(page, "chips")
            const lines = {}
            for (let i = 0; i < chips.children.length; ++i) {
                const chip = chips.children[i]
                if (chip.objectName !== "chip")
                    continue
                verify(chip.x >= 0 && chip.x + chip.width <= chips.width, "inside the column")
                const line = lines[chip.y] || { left: chips.width, right: 0 }
                line.left = Math.min(line.left, chip.x)
                line.right = Math.max(line.right, chip.x + chip.width)
                lines[chip.y] = line
            }
            verify(Object.keys(lines).length > 1, "wraps onto further lines")
            for (const y in lines)
                fuzzyCompare(lines[y].left, chips.width - lines[y].right, 1)
        }
    }
}
