import QtQuick
import QtTest
import Beamup
import BeamupTest

Item {
    id: root
    width: 640
    height: 400

    Component {
        id: readyComponent
        BondingReady {
            width: 400
        }
    }

    Component {
        id: linksComponent
        BondLinks {
            width: 480
        }
    }

    TestCase {
        name: "BondingViews"
        when: windowShown

        // A rig with the bonding state as given: supported, enabled, networks, links, upload,
        // notBonding (each optional).
        function rig(state) {
            const bonding = Rig.bonding(state.supported !== false)
            bonding.setEnabled(state.enabled !== false)
            bonding.setNetworks(state.networks === undefined ? null : state.networks)
            bonding.setLinks(state.links === undefined ? null : state.links)
            bonding.setUpload(state.upload === undefined ? null : state.upload)
            bonding.setNotBonding(!!state.notBonding)
            return bonding
        }

        // Texts keep their colour in 8 bits a channel.
        function sameColor(a, b) {
            return ["r", "g", "b", "a"].every(channel => Math.abs(a[channel] - b[channel]) < 0.005)
        }

        // Every item of that name under the parent that is shown, in order.
        function shownItems(parent, name) {
            const found = []
            const visit = it => {
                if (it.objectName === name && it.visible)
                    found.push(it)
                for (let i = 0; i < it.children.length; ++i)
                    visit(it.children[i])
            }
            visit(parent)
            return found
        }

        function test_ready_data() {
            return [
                { tag: "not configured", state: { supported: false, networks: ["Wi-Fi", "Ethernet"] }, shown: false },
                { tag: "switched off", state: { enabled: false, networks: ["Wi-Fi", "Ethernet"] }, shown: false },
                { tag: "links not known yet", state: {}, shown: false },
                { tag: "no link", state: { networks: [] }, shown: true, icon: "link_off", ink: Theme.hint,
                  text: "No internet connection." },
                { tag: "one link", state: { networks: ["Wi-Fi"] }, shown: true, icon: "link_off", ink: Theme.hint,
                  text: "Using Wi-Fi only. To add your phone, plug it in by USB and turn on USB tethering." },
                { tag: "two links", state: { networks: ["Wi-Fi", "Phone (USB)"] }, shown: true, icon: "link",
                  ink: Theme.accentGreen, text: "Bonded: Wi-Fi + Phone (USB)" },
            ]
        }

        function test_ready(data) {
            const bonding = rig(data.state)
            const ready = createTemporaryObject(readyComponent, root, { view: bonding.view })
            verify(ready)
            compare(ready.visible, data.shown)
            if (!data.shown)
                return
            const icon = findChild(ready, "readyIcon")
            const text = findChild(ready, "readyText")
            compare(icon.name, data.icon)
            compare(icon.size, 18)
            compare(icon.color, data.ink)
            compare(text.text, data.text)
            compare(text.color, data.ink)
            verify(text.height > 0)
        }

        // A sentence that wraps stands beside its icon: each line starts where the first does,
        // right after the icon, as a one-line one does, centred as a whole.
        function test_ready_wrapped_data() {
            return [
                { tag: "one line", width: 400, networks: ["Wi-Fi", "Phone (USB)"] },
                { tag: "two lines", width: 400, networks: ["Ethernet"] },
                { tag: "three lines", width: 240, networks: ["Ethernet"] },
            ]
        }

        function test_ready_wrapped(data) {
            const bonding = rig({ networks: data.networks })
            const ready = createTemporaryObject(readyComponent, root, { view: bonding.view, width: data.width })
            verify(ready)
            const icon = findChild(ready, "readyIcon")
            const text = findChild(ready, "readyText")
            waitForRendering(ready)
            const iconRight = icon.mapToItem(ready, icon.width, 0).x
            const textLeft = text.mapToItem(ready, 0, 0).x
            compare(textLeft - iconRight, 8)
            for (let line = 0, at = 0; at < text.length; ++line) {
                const start = text.positionToRectangle(at)
                compare(Math.round(start.x), 0, "line " + line)
                const next = text.positionAt(0, start.y + start.height + 1)
                if (next <= at)
                    break
                at = next
            }
            // Centred as a whole: as much room left of the icon as right of the widest line.
            const left = icon.mapToItem(ready, 0, 0).x
            const right = ready.width - text.mapToItem(ready, Math.min(text.width, text.contentWidth), 0).x
            verify(Math.abs(left - right) <= 1, left + " " + right)
            verify(left >= 0 && right >= 0)
        }

        function test_links_data() {
            const cellularUp = { name: "cellular", up: true, kbps: 2500 }
            const wifiDown = { name: "Wi-Fi", up: false, kbps: 0 }
            return [
                { tag: "not configured, full", compact: false, state: { supported: false, upload: 2500, links: [cellularUp] },
                  explanation: false, upload: "Upload  2.5 Mbps", links: [] },
                { tag: "not configured, compact", compact: true, state: { supported: false, upload: 2500 },
                  explanation: false, upload: "2.5 Mbps", links: [] },
                { tag: "switched off, no rate yet", compact: false, state: { enabled: false },
                  explanation: false, upload: null, links: [] },
                { tag: "relay didn't bond, full", compact: false, state: { notBonding: true, upload: 4000, links: [cellularUp] },
                  explanation: true, upload: "Upload  4.0 Mbps", links: [] },
                { tag: "relay didn't bond, compact", compact: true, state: { notBonding: true, upload: 4000 },
                  explanation: false, upload: "4.0 Mbps", links: [] },
                { tag: "no link listed yet", compact: false, state: { links: [], upload: 999 },
                  explanation: false, upload: "Upload  999 kbps", links: [] },
                { tag: "links, full", compact: false, state: { links: [cellularUp, wifiDown], upload: 2500 },
                  explanation: false, upload: null,
                  links: [{ text: "Cellular  2.5 Mbps", up: true, icon: "signal_cellular_alt" },
                          { text: "Wi-Fi lost", up: false, icon: "wifi" }] },
                { tag: "links, compact", compact: true, state: { links: [cellularUp, wifiDown] },
                  explanation: false, upload: null,
                  links: [{ text: "2.5 Mbps", up: true, icon: "signal_cellular_alt" },
                          { text: "lost", up: false, icon: "wifi" }] },
                { tag: "phone and Ethernet", compact: false,
                  state: { links: [{ name: "Phone (USB)", up: true, kbps: 900 }, { name: "Ethernet 2", up: true, kbps: 12345 }] },
                  explanation: false, upload: null,
                  links: [{ text: "Phone (USB)  900 kbps", up: true, icon: "phone_android" },
                          { text: "Ethernet 2  12.3 Mbps", up: true, icon: "settings_ethernet" }] },
            ]
        }

        function test_links(data) {
            const bonding = rig(data.state)
            const links = createTemporaryObject(linksComponent, root, { view: bonding.view, compact: data.compact })
            verify(links)
            const bright = data.compact ? Qt.color("white") : Theme.accentGreen
            const dim = data.compact ? Qt.rgba(1, 1, 1, 0.54) : Theme.hint

            const explanation = findChild(links, "notBonding")
            compare(explanation.visible, data.explanation)
            if (data.explanation) {
                compare(explanation.text, "Using every connection isn't available right now. This stream is using one connection.")
                verify(sameColor(explanation.color, dim))
            }

            const upload = findChild(links, "upload")
            compare(upload.visible, data.upload !== null)
            if (data.upload !== null) {
                compare(findChild(upload, "uploadText").text, data.upload)
                verify(sameColor(findChild(upload, "uploadText").color, bright))
                if (data.explanation)
                    verify(upload.y >= explanation.y + explanation.height, "the rate under the explanation")
            }

            const rows = shownItems(links, "link")
            compare(rows.length, data.links.length)
            for (let i = 0; i < rows.length; ++i) {
                const want = data.links[i]
                const text = findChild(rows[i], "linkText")
                compare(text.text, want.text)
                compare(text.font.strikeout, !want.up)
                verify(sameColor(text.color, want.up ? bright : dim), want.text)
                const icon = rows[i].children[0]
                compare(icon.name, want.icon)
                compare(icon.size, data.compact ? 16 : 18)
                verify(sameColor(icon.color, want.up ? bright : dim), want.text)
            }
        }

        // A new second changes the rates shown; the end of the broadcast brings the upload line back.
        function test_links_follow_the_seconds() {
            const bonding = rig({ links: [{ name: "Wi-Fi", up: true, kbps: 1000 }], upload: 3000 })
            const links = createTemporaryObject(linksComponent, root, { view: bonding.view })
            compare(shownItems(links, "linkText").map(text => text.text), ["Wi-Fi  1.0 Mbps"])
            bonding.setLinks([{ name: "Wi-Fi", up: true, kbps: 1500 }, { name: "Phone (USB)", up: true, kbps: 500 }])
            compare(shownItems(links, "linkText").map(text => text.text), ["Wi-Fi  1.5 Mbps", "Phone (USB)  500 kbps"])
            bonding.setLinks(null)
            bonding.setUpload(2000)
            compare(shownItems(links, "linkText").length, 0)
            verify(findChild(links, "upload").visible)
            compare(findChild(links, "uploadText").text, "Upload  2.0 Mbps")
        }

        // Links that don't fit on one line wrap inside the view's width, and every line is
        // centred: the last one too, however few links it holds.
        function test_links_wrap_data() {
            return [
                { tag: "five links, full", compact: false, width: 300, count: 5 },
                { tag: "three links, full", compact: false, width: 400, count: 3 },
            ]
        }

        function test_links_wrap(data) {
            const many = []
            for (let i = 1; i <= data.count; ++i)
                many.push({ name: "Ethernet " + i, up: true, kbps: 1000 * i })
            const bonding = rig({ links: many })
            const links = createTemporaryObject(linksComponent, root,
                                                { view: bonding.view, width: data.width, compact: data.compact })
            const rows = shownItems(links, "link")
            compare(rows.length, data.count)
            const line = findChild(links, "links")
            verify(line.width <= data.width)
            verify(line.height > rows[0].height * 2, "more than one line")
            // The links by line, from the middle of each.
            const lines = {}
            for (const row of rows) {
                const middle = Math.round(row.y + row.height / 2)
                if (!lines[middle])
                    lines[middle] = []
                lines[middle].push(row)
            }
            for (const middle in lines) {
                const inLine = lines[middle].sort((a, b) => a.x - b.x)
                const left = inLine[0].x
                const right = line.width - (inLine[inLine.length - 1].x + inLine[inLine.length - 1].width)
                verify(left >= 0 && right >= 0, "inside the view")
                verify(Math.abs(left - right) <= 1, "centred: " + left + " left, " + right + " right")
            }
        }
    }
}
