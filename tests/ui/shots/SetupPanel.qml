import QtQuick
import QtQuick.Controls
import Beamup
import BeamupTest
import ".."

// The setup panel: with no camera, with devices and a destination in every state (and two links
// to bond), blocked with a reason (and one link), ready for a test run, and (last, as it stays
// open) asking before forgetting a network camera.
Rectangle {
    id: scene

    readonly property int shots: 5

    readonly property var webcam: ({ id: "v4l2:/dev/video0", name: "USB Webcam C920", isNetwork: false, isCameraSound: false, isTest: false })
    readonly property var dashcam: ({ id: "beamup:net:dash", name: "Dashboard camera", isNetwork: true, isCameraSound: false, isTest: false })
    readonly property var testPicture: ({ id: "beamup:test-picture", name: "Test picture", isNetwork: false, isCameraSound: false, isTest: true })
    readonly property var headset: ({ id: "pulse:headset", name: "USB Headset Microphone", isNetwork: false, isCameraSound: false, isTest: false })
    readonly property var silence: ({ id: "beamup:silence", name: "No sound", isNetwork: false, isCameraSound: false, isTest: true })
    readonly property var cameraSound: ({ id: "beamup:camera-sound", name: "The camera's own sound", isNetwork: false, isCameraSound: true, isTest: false })

    function destination(id, kind, name, status, values) {
        return Object.assign({ id: id, kind: kind, displayName: name, status: status, accountLabel: "",
                               attentionMessage: "", isCustom: false, enabled: true, pressHint: "" }, values || {})
    }

    function show(index) {
        const everyState = [
            destination("youtube", "youtube", "YouTube", "connected", { accountLabel: "Plains Chasers" }),
            destination("facebook_api", "facebook", "Facebook", "needsReconnect",
                        { attentionMessage: "Facebook wants you to sign in again before you go live." }),
            destination("twitch", "twitch", "Twitch", "connecting"),
            destination("kick", "kick", "Kick", "disconnected", { isCustom: true }),
            destination("instagram", "instagram", "Instagram", "connected", { isCustom: true, enabled: false, pressHint: "Instagram" }),
            destination("tiktok", "tiktok", "TikTok", "disconnected"),
        ]
        const looks = [
            { name: "no-camera", values: { cameras: [], camera: null, microphones: [silence], microphone: silence,
                                           usingTestPicture: true, blockedReason: "Choose at least one place to go live.",
                                           destinations: [] } },
            { name: "devices-and-destinations", values: { cameras: [webcam, dashcam], camera: webcam,
                                                          microphones: [headset, silence], microphone: headset,
                                                          streamQuality: "1280×720, 30 fps", destinations: everyState,
                                                          blockedReason: null },
              bonding: ["Wi-Fi", "Phone (USB)"] },
            { name: "blocked", values: { cameras: [webcam, dashcam], camera: dashcam, cameraNoVideo: true,
                                         cameraProblem: "The camera didn't accept the password. Remove it and add it again.",
                                         microphones: [cameraSound, silence], microphone: cameraSound,
                                         destinations: [everyState[0]], blockedReason: "The camera isn't sending any video." },
              bonding: ["Wi-Fi"] },
            { name: "test-run", values: { cameras: [webcam], camera: webcam, microphones: [headset], microphone: headset,
                                          probing: true, privateTest: true, recordEnabled: true,
                                          destinations: [everyState[0]], blockedReason: null } },
            { name: "remove-camera", values: { cameras: [webcam, dashcam], camera: dashcam, microphones: [silence],
                                               microphone: silence, cameraModeKnown: true, destinations: [everyState[0]],
                                               blockedReason: null } },
        ]
        const look = looks[index]
        const reset = { cameras: [], microphones: [], camera: null, microphone: null, probing: false, cameraNoVideo: false,
                        cameraProblem: "", streamQuality: "", cameraModeKnown: false, usingTestPicture: false,
                        privateTest: false, recordEnabled: false, destinations: [], blockedReason: null }
        const values = Object.assign(reset, look.values)
        for (const key in values)
            fakeView[key] = values[key]
        panel.graphics = index === 1 ? fakeGraphics : null
        if (look.bonding) {
            const bonding = Rig.bonding(true)
            bonding.setNetworks(look.bonding)
            panel.bonding = bonding.view
        } else {
            panel.bonding = null
        }
        if (look.name === "remove-camera")
            panel._confirmRemoveCamera()
        return look.name
    }

    ControllerFakes {
        id: fakes

        choices: FakeChoicesView {
            qualityOptions: [
                { name: "p720f30", label: "720p", note: "Steady on a weak signal" },
                { name: "p1080f30", label: "1080p", note: "Sharp, needs a strong signal" },
            ]
            quality: qualityOptions[1]
            qualityShown: "1080p"
            bitrateNote: "needs about 5 Mbit/s upload"
        }
        destinations: FakeDestinationsView {
            offeredPresets: [{ kind: "kick", name: "Kick" }, { kind: "instagram", name: "Instagram" },
                             { kind: "custom", name: "Other" }]
            canBeamup: blockedReason === null
        }
        devices: FakeDevicesView {
            micLevel: 0.42
        }
    }
    // The views' values by name.
    readonly property var fakeView: fakes.view

    QtObject {
        id: fakeGraphics
        property var style: ({ enabled: true, showLogo: true, showName: true, name: "Plains Chasers", showClock: true,
                               showTimer: false, location: "city", showSpeed: true, showAlerts: false, tickerMessage: "",
                               layoutLabel: "Lower third", themeName: "Storm" })
        property var logo: null
        function update(style) {}
    }

    width: 640
    height: panel.implicitHeight + 48
    color: Theme.page

    SetupPanel {
        id: panel
        x: 24
        y: 24
        width: scene.width - 48
        devices: fakes.devices
        choices: fakes.choices
        destinations: fakes.destinations
        broadcast: fakes.broadcast
        title: "Supercell near Amarillo"
    }
}
