import QtQuick
import QtQuick.Controls
import Beamup
import BeamupTest

// The Facebook tile with its place picker: the profile alone while Facebook shows its lives only
// to the user, the profile and a Page once the profile's lives are public, and Pages alone.
Rectangle {
    id: scene

    readonly property int shots: 3

    function show(index) {
        const looks = [
            { name: "profile-only-to-you", selected: ["me"], profilePublic: false, label: "Dana Storm (profile)" },
            { name: "profile-and-page-public", selected: ["me", "201"], profilePublic: true, label: "2 places" },
            { name: "pages-only", selected: ["201", "202"], profilePublic: false, label: "2 places" },
        ]
        const look = looks[index]
        fakeTargets.selected = look.selected
        fakeTargets.profilePublic = look.profilePublic
        tile.destination = Object.assign({}, tile.destination, { accountLabel: look.label })
        return look.name
    }

    FakeFacebookTargetsView {
        id: fakeTargets
        options: [
            { id: "me", name: "Dana Storm (profile)", isPage: false },
            { id: "201", name: "Plains Storm Chasers", isPage: true },
            { id: "202", name: "Twister Alley", isPage: true },
        ]
        selected: ["me"]
    }

    FakeDestinationsView {
        id: fakeDestinations
    }

    width: 560
    height: tile.implicitHeight + 48
    color: Theme.page
    // As in the setup panel.
    Material.accent: Theme.primary

    DestinationTile {
        id: tile
        x: 24
        y: 24
        width: scene.width - 48
        destinations: fakeDestinations
        facebookTargets: fakeTargets
        destination: ({ id: "facebook_api", kind: "facebook", displayName: "Facebook", status: "connected",
                        accountLabel: "Dana Storm (profile)", attentionMessage: "", isCustom: false, enabled: true,
                        pressHint: "" })
    }
}
