import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Beamup
import BeamupTest
import ".."

// The live panel while starting, live with a destination in every state beside the viewers, the
// comments and the bonded links, muted with the relay unable to bond or take every shape, and
// ending.
Rectangle {
    id: scene

    readonly property int shots: 5
    function show(index) {
        const everyPhase = [
            { index: 0, kind: "youtube", label: "Storm Chasers TV", phase: "live", message: "", link: "" },
            { index: 1, kind: "facebook", label: "Plains Weather Page", phase: "waitingOnYou",
              message: "Press Go live in Live Producer.", link: "https://example.com/producer" },
            { index: 2, kind: "twitch", label: "stormcam", phase: "reconnecting", message: "", link: "" },
            { index: 3, kind: "kick", label: "kick.com/stormcam", phase: "attention",
              message: "Your channel can't go live yet.", link: "https://example.com/settings" },
            { index: 4, kind: "custom", label: "Local server", phase: "failed", message: "The server refused the stream.", link: "" },
            { index: 5, kind: "youtube", label: "Second channel", phase: "starting", message: "", link: "" },
        ]
        const looks = [
            { name: "starting", phase: "starting", starting: true, elapsedSeconds: 0,
              liveDestinations: everyPhase.slice(5).concat([{ index: 6, kind: "twitch", label: "stormcam", phase: "starting", message: "", link: "" }]) },
            { name: "live", phase: "live", elapsedSeconds: 754, fps: 29.97, bitrate: "2496.3kbits/s", micLevel: 0.42,
              canFlipCamera: true, recordingTo: "Videos\\Beamup", qualityLowered: true, liveDestinations: everyPhase,
              links: [{ name: "Wi-Fi", up: true, kbps: 2380 }, { name: "Phone (USB)", up: true, kbps: 760 },
                      { name: "cellular 2", up: false, kbps: 0 }], upload: 3140,
              viewers: [{ kind: "youtube", count: 12 }, { kind: "facebook", count: 4 }],
              chat: [
                  { isNotice: false, platform: "youtube", author: "Dana", target: "", text: "Is that a wall cloud?" },
                  { isNotice: true, platform: "youtube", author: "", target: "", text: "YouTube: slow mode is on." },
                  { isNotice: false, platform: "facebook", author: "Mike R.", target: "Plains Weather Page",
                    text: "Stay safe out there! The hail core is right over Route 9 now, we just lost power in town and the sirens are going off." },
                  { isNotice: false, platform: "youtube", author: "<b>not bold</b>", target: "", text: "<img src=\"x\"> shows as written" },
              ] },
            { name: "live-muted-struggling", phase: "live", elapsedSeconds: 4384, fps: 17.2, bitrate: "", micMuted: true,
              micLevel: 0.8, struggling: true, privateTest: true, separateUploads: true, notBonding: true, upload: 2496,
              liveDestinations: everyPhase.slice(0, 1), viewers: [{ kind: "youtube", count: 3 }], chat: [] },
            { name: "stopping", phase: "stopping", elapsedSeconds: 4390, liveDestinations: everyPhase.slice(0, 2) },
            { name: "nobody-receiving", phase: "live", elapsedSeconds: 912, fps: 30, bitrate: "8160.2kbits/s", micLevel: 0.3,
              recordingTo: "Videos\\Beamup", reachesNobody: true,
              liveDestinations: [
                  { index: 0, kind: "custom", label: "Local server", phase: "failed", message: "Lost the connection to Local server.", link: "" },
              ] },
        ]
        const look = looks[index]
        const defaults = { phase: "idle", starting: false, privateTest: false, elapsedSeconds: 0, fps: null, bitrate: "",
                           struggling: false, qualityLowered: false, micMuted: false, micLevel: null,
                           canFlipCamera: false, recordingTo: "", liveDestinations: [], reachesNobody: false,
                           viewers: [], chat: [] }
        for (const key in defaults)
            view[key] = look[key] !== undefined ? look[key] : defaults[key]
        const rig = Rig.bonding(true)
        rig.setLinks(look.links === undefined ? null : look.links)
        rig.setUpload(look.upload === undefined ? null : look.upload)
        rig.setNotBonding(!!look.notBonding)
        rig.setSeparateUploads(!!look.separateUploads)
        bonding = rig.view
        return look.name
    }

    property BondingView bonding: null

    width: 520
    height: 1500
    color: Theme.page

    ControllerFakes {
        id: fakes
    }
    // The views' values by name.
    readonly property var view: fakes.view

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Viewers {
            Layout.fillWidth: true
            viewers: fakes.broadcast.viewers
        }

        Comments {
            Layout.fillWidth: true
            visible: fakes.broadcast.phase === "live"
            chat: fakes.broadcast.chat
        }

        LivePanel {
            Layout.fillWidth: true
            broadcast: fakes.broadcast
            devices: fakes.devices
            choices: fakes.choices
            bonding: scene.bonding
        }

        EndButton {
            Layout.fillWidth: true
            broadcast: fakes.broadcast
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
