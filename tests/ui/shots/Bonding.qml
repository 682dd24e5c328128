import QtQuick
import Beamup
import BeamupTest

// Bonding as the user sees it, one state a picture: the set-up panel's line on this PC's links,
// the live panel's list of bonded links, and the compact list in the camera view's top-bar pill.
Rectangle {
    id: scene

    readonly property int shots: 6
    function show(index) {
        const looks = [
            { name: "two-links", networks: ["Wi-Fi", "Phone (USB)"],
              links: [{ name: "Wi-Fi", up: true, kbps: 5230 }, { name: "Phone (USB)", up: true, kbps: 860 }], upload: 6090 },
            { name: "link-lost", networks: ["Wi-Fi", "Phone (USB)", "cellular"],
              links: [{ name: "Wi-Fi", up: false, kbps: 0 }, { name: "Phone (USB)", up: true, kbps: 3140 },
                      { name: "cellular", up: true, kbps: 2500 }], upload: 5640 },
            { name: "one-link", networks: ["Wi-Fi"], links: [{ name: "Wi-Fi", up: true, kbps: 999 }], upload: 999 },
            { name: "no-internet", networks: [], links: [], upload: 4200 },
            { name: "relay-did-not-bond", networks: ["Wi-Fi", "Ethernet"], notBonding: true, upload: 4000 },
            { name: "switched-off", enabled: false, networks: ["Wi-Fi", "Ethernet"], upload: 8300 },
        ]
        const look = looks[index]
        const rig = Rig.bonding(true)
        rig.setEnabled(look.enabled !== false)
        rig.setNetworks(look.networks)
        rig.setLinks(look.links === undefined ? null : look.links)
        rig.setUpload(look.upload)
        rig.setNotBonding(!!look.notBonding)
        scene.bonding = rig.view
        return look.name
    }

    property BondingView bonding: null

    width: 560
    height: column.implicitHeight + 48
    color: Theme.page

    Column {
        id: column
        x: 24
        y: 24
        width: scene.width - 48
        spacing: 20
        visible: scene.bonding !== null

        Text {
            text: "Set-up panel"
            color: Theme.hint
            font.pixelSize: Theme.labelLarge
        }

        Loader {
            width: parent.width
            active: scene.bonding !== null
            sourceComponent: BondingReady {
                view: scene.bonding
            }
        }

        Text {
            text: "Live panel"
            color: Theme.hint
            font.pixelSize: Theme.labelLarge
        }

        Loader {
            width: parent.width
            active: scene.bonding !== null
            sourceComponent: BondLinks {
                view: scene.bonding
            }
        }

        Text {
            text: "Camera view"
            color: Theme.hint
            font.pixelSize: Theme.labelLarge
        }

        Rectangle {
            width: parent.width
            height: 64
            color: "#3a7bd5"

            // As the top bar's pill holds it.
            Rectangle {
                anchors.centerIn: parent
                width: compact.width + 24
                height: Math.max(32, compact.height + 12)
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.54)

                Loader {
                    id: compact
                    anchors.centerIn: parent
                    active: scene.bonding !== null
                    sourceComponent: BondLinks {
                        view: scene.bonding
                        compact: true
                    }
                }
            }
        }
    }
}
