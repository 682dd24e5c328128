import QtQuick
import QtQuick.Controls
import QtTest
import Beamup
import BeamupTest

Item {
    id: root
    width: 600
    height: 900

    readonly property var profile: ({ id: "me", name: "Dana Storm (profile)", isPage: false })
    readonly property var page: ({ id: "201", name: "Plains <b>Storm</b> Chasers", isPage: true })
    readonly property var page2: ({ id: "202", name: "Twister Alley", isPage: true })

    readonly property string longNote: "Your profile: Facebook shows the live only to you until you change one setting. "
        + "In Facebook's settings, find Beamup under Business integrations, press View and edit, set "
        + "\"Who can see you use this business integration?\" to Public and press Save."

    // The view of the Facebook places; `setSelected` keeps what it is given as the connector does
    // (nothing chosen is the profile), and every call is recorded in `calls` as [name, arguments…].
    component FakeView: FakeFacebookTargetsView {
        property var calls: []
        // Whether `setSelected` takes the choice.
        property bool takes: true

        options: [root.profile, root.page, root.page2]
        selected: ["me"]
        onCalled: call => {
            calls = calls.concat([call])
            if (takes && call[0] === "setSelected")
                selected = call[1].length > 0 ? call[1] : ["me"]
        }
    }

    Component {
        id: fixtureComponent
        Item {
            property alias view: view
            property alias targets: targets

            width: 500
            height: targets.implicitHeight

            FakeView { id: view }

            FacebookTargets {
                id: targets
                width: 500
                view: view
            }
        }
    }

    // A destination tile with the picker's view, for where the picker shows.
    Component {
        id: tileComponent
        Item {
            property alias view: view
            property alias tile: tile

            width: 560
            height: tile.implicitHeight

            FakeView { id: view }

            DestinationTile {
                id: tile
                width: 560
                destinations: FakeDestinationsView {}
                facebookTargets: view
                destination: ({ id: "facebook_api", kind: "facebook", displayName: "Facebook", status: "connected",
                                accountLabel: "Dana Storm (profile)", attentionMessage: "", isCustom: false,
                                enabled: true, pressHint: "" })
            }
        }
    }

    TestCase {
        name: "FacebookTargets"
        when: windowShown

        function make(values) {
            const fixture = createTemporaryObject(fixtureComponent, root)
            verify(fixture)
            for (const key in values || {})
                fixture.view[key] = values[key]
            waitForRendering(fixture.targets)
            return fixture
        }

        function item(parent, name) {
            const found = findChild(parent, name)
            verify(found, name)
            return found
        }

        // The check-box rows in their order: [name shown, ticked].
        function rows(targets) {
            const found = []
            for (const option of targets.options) {
                const row = item(targets, "option_" + option.id)
                found.push([row.contentItem.text, row.checked])
            }
            return found
        }

        function test_rows() {
            const t = make({ selected: ["me", "202"] })
            compare(rows(t.targets), [["Dana Storm (profile)", true], ["Plains <b>Storm</b> Chasers", false],
                                      ["Twister Alley", true]])
            // Names come from Facebook and are never taken for markup.
            compare(item(t.targets, "option_201").contentItem.textFormat, Text.PlainText)
            compare(item(t.targets, "noteText").textFormat, Text.PlainText)
        }

        function test_notes_data() {
            return [
                { tag: "profile only, not public", selected: ["me"], profilePublic: false,
                  note: root.longNote, warn: true },
                { tag: "profile and a Page, not public", selected: ["me", "201"], profilePublic: false,
                  note: root.longNote + " Your Pages go out public straight away.", warn: true },
                { tag: "profile public", selected: ["me"], profilePublic: true, note: "Goes out public.", warn: false },
                { tag: "profile public, with Pages", selected: ["me", "201", "202"], profilePublic: true,
                  note: "Goes out public.", warn: false },
                { tag: "only Pages", selected: ["201", "202"], profilePublic: false,
                  note: "Pages go out public straight away.", warn: false },
                { tag: "nothing that is still offered", selected: ["999"], profilePublic: false, note: "", warn: false },
            ]
        }
        function test_notes(data) {
            const t = make({ selected: data.selected, profilePublic: data.profilePublic })
            const note = item(t.targets, "note")
            compare(note.visible, data.note !== "")
            compare(item(t.targets, "noteText").text, data.note)
            compare(item(t.targets, "noteText").font.pixelSize, 13)
            const icon = item(t.targets, "noteIcon")
            compare(icon.name, data.warn ? "lock" : "public")
            compare(icon.color, data.warn ? Theme.amber : Theme.hint)
            compare(item(t.targets, "noteText").color, data.warn ? Theme.amber : Theme.hint)
            const settings = item(t.targets, "settingsButton")
            compare(settings.visible, data.warn)
            compare(settings.text, "Open Facebook settings")
            compare(settings.iconName, "open_in_new")
        }

        // The note is a function of the chosen places and the profile's audience alone.
        function test_audience_note() {
            const t = make()
            compare(t.targets.audienceNote([root.page], true), "Pages go out public straight away.")
            compare(t.targets.audienceNote([root.profile, root.page], false),
                    root.longNote + " Your Pages go out public straight away.")
            compare(t.targets.audienceNote([], false), "")
        }

        function test_ticking_and_unticking() {
            const t = make({ selected: ["me"] })
            mouseClick(item(t.targets, "option_201"))
            compare(t.view.calls, [["setSelected", ["me", "201"]]])
            compare(rows(t.targets).map(row => row[1]), [true, true, false])

            mouseClick(item(t.targets, "option_me"))
            compare(t.view.calls[1], ["setSelected", ["201"]])
            compare(rows(t.targets).map(row => row[1]), [false, true, false])
            verify(!item(t.targets, "settingsButton").visible)
            compare(item(t.targets, "noteText").text, "Pages go out public straight away.")

            // Unticking the only ticked Page leaves the profile ticked again.
            mouseClick(item(t.targets, "option_201"))
            compare(t.view.calls[2], ["setSelected", []])
            compare(rows(t.targets).map(row => row[1]), [true, false, false])
            verify(item(t.targets, "settingsButton").visible)
        }

        // A tick the view doesn't take shows what the view holds.
        function test_row_follows_the_view() {
            const t = make({ selected: ["me"], takes: false })
            mouseClick(item(t.targets, "option_202"))
            compare(t.view.calls.length, 1)
            verify(!item(t.targets, "option_202").checked)
            t.view.selected = ["me", "202"]
            verify(item(t.targets, "option_202").checked)
        }

        function test_open_settings() {
            const t = make({ selected: ["me"] })
            mouseClick(item(t.targets, "settingsButton"))
            compare(t.view.calls, [["openSettings"]])
        }

        // New places from Facebook show as new rows.
        function test_options_change() {
            const t = make({ options: [root.profile] })
            compare(rows(t.targets), [["Dana Storm (profile)", true]])
            t.view.options = [root.profile, root.page2]
            waitForRendering(t.targets)
            compare(rows(t.targets), [["Dana Storm (profile)", true], ["Twister Alley", false]])
        }

        // Under the Facebook tile only while it is connected and switched on.
        function test_under_the_tile_data() {
            return [
                { tag: "connected and on", id: "facebook_api", status: "connected", enabled: true, shown: true },
                { tag: "switched off", id: "facebook_api", status: "connected", enabled: false, shown: false },
                { tag: "needs a new sign-in", id: "facebook_api", status: "needsReconnect", enabled: true, shown: false },
                { tag: "not connected", id: "facebook_api", status: "disconnected", enabled: true, shown: false },
                { tag: "another destination", id: "youtube", status: "connected", enabled: true, shown: false },
            ]
        }
        function test_under_the_tile(data) {
            const fixture = createTemporaryObject(tileComponent, root)
            verify(fixture)
            fixture.tile.destination = Object.assign({}, fixture.tile.destination,
                                                     { id: data.id, status: data.status, enabled: data.enabled })
            waitForRendering(fixture.tile)
            const loader = item(fixture.tile, "facebookTargets")
            compare(loader.active, data.shown)
            compare(loader.visible, data.shown)
            if (data.shown) {
                compare(loader.item.view, fixture.view)
                verify(loader.x >= 48, "indented under the tile")
            }
        }

        function test_no_view_no_picker() {
            const fixture = createTemporaryObject(tileComponent, root)
            fixture.tile.facebookTargets = null
            verify(!item(fixture.tile, "facebookTargets").active)
        }
    }
}
