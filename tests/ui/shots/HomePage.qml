import QtQuick
import QtQuick.Controls
import Beamup
import BeamupTest
import ".."

// The main screen while loading, with the error that stops everything, before a broadcast, live
// with viewers and comments, with a problem and good news showing, with a snack bar, asking
// whether to end the broadcast, and live before and after the broadcast's first picture (the
// buttons stay where they are).
Item {
    id: scene

    readonly property int shots: 9
    function show(index) {
        const looks = [
            { name: "loading", loading: true },
            { name: "fatal", fatalError: "Beamup can't find FFmpeg, which it needs to stream. Reinstall Beamup, then open it again." },
            { name: "idle" },
            { name: "live", phase: "live", elapsedSeconds: 754, hasChat: true,
              viewers: [{ kind: "youtube", count: 12 }, { kind: "facebook", count: 5 }],
              chat: [{ isNotice: false, platform: "youtube", author: "Sam", target: "", text: "That wall cloud!" }] },
            { name: "live-before-first-picture", phase: "live", elapsedSeconds: 3, noPicture: true,
              liveDestinations: [{ index: 0, kind: "youtube", label: "Storm Chasers TV", phase: "starting", message: "", link: "" }] },
            { name: "live-first-picture", phase: "live", elapsedSeconds: 3,
              liveDestinations: [{ index: 0, kind: "youtube", label: "Storm Chasers TV", phase: "starting", message: "", link: "" }] },
            { name: "notice", notice: "Twitch didn't start: the stream key was refused.",
              info: "You're live on YouTube. Facebook will follow when you press Go live there." },
            { name: "toast", toast: "Copied. Paste it into a message to the person who set up this app." },
            { name: "question", phase: "live", elapsedSeconds: 754, question: true },
        ]
        const look = looks[index]
        fakeView.loading = look.loading === true
        fakeView.fatalError = look.fatalError || ""
        fakeView.phase = look.phase || "idle"
        fakeView.elapsedSeconds = look.elapsedSeconds || 0
        fakeView.hasChat = look.hasChat === true
        fakeView.viewers = look.viewers || []
        fakeView.chat = look.chat || []
        fakeView.notice = look.notice || ""
        fakeView.info = look.info || ""
        fakeView.liveDestinations = look.liveDestinations || []
        fakeView.hasPreview = look.noPicture !== true
        fakeView.previewFrame = look.noPicture ? null : scene.picture
        // Tall enough to show the end button below the picture.
        scene.height = look.liveDestinations ? 1150 : 900
        if (look.toast)
            fakeScreen.toast(look.toast)
        if (look.question)
            fakeScreen.dialogRequested(endQuestion)
        return look.name
    }

    readonly property var picture: Rig.frame(1280, 720, "#3a7bd5")

    width: 620
    height: 900

    ControllerFakes {
        id: fakes

        devices: FakeDevicesView {
            cameras: [{ id: "test", name: "Test picture", isNetwork: false, isCameraSound: false, isTest: true }]
            microphones: [{ id: "silence", name: "Silence (no microphone found)", isNetwork: false, isCameraSound: false, isTest: true }]
            camera: cameras[0]
            microphone: microphones[0]
            streamQuality: "1280×720, 30 fps"
            cameraModeKnown: true
            usingTestPicture: true
            micLevel: 0.4
        }
        preview: FakePreviewView {
            hasPreview: true
            previewWidth: 1280
            previewHeight: 720
            previewFrame: scene.picture
        }
        choices: FakeChoicesView {
            qualityOptions: [{ name: "hd", label: "HD 720p", note: "" }]
            quality: qualityOptions[0]
            qualityShown: "HD 720p"
            title: "Chasing the supercell"
        }
    }
    // The views' values by name.
    readonly property var fakeView: fakes.view

    QtObject {
        id: fakeScreen

        property bool welcomeDue: false
        property bool closeAllowed: false

        signal dialogRequested(var request)
        signal toast(string text)
        signal closeWindow()

        function connectDestination(id) {}
        function addDestination() {}
        function editDestination(id) {}
        function beamUp() {}
        function endBroadcast() {}
        function onWindowClose() {}
        function copyDiagnostics() {}
        function welcome() {}
    }

    QtObject {
        id: endQuestion

        readonly property string dialog: "QuestionDialog"
        readonly property var properties: ({ title: "End the broadcast?", text: "This ends it on all 2 destinations.",
                                             noText: "Keep streaming", yesText: "End broadcast" })

        signal closeRequested()

        function answer(value) {}
    }

    StackView {
        anchors.fill: parent
        initialItem: HomePage {
            home: fakes.home
            devices: fakes.devices
            preview: fakes.preview
            choices: fakes.choices
            destinations: fakes.destinations
            broadcast: fakes.broadcast
            screen: fakeScreen
        }
    }
}
