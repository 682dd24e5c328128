import QtQuick
import Beamup
import BeamupTest

// The root view as the program shows it: the main screen while the controller starts, with a
// problem of the stores above it, and with settings that were kept aside.
BeamupApp {
    id: app

    readonly property int shots: 3
    function show(index) {
        storage.problem = index === 1
            ? "Beamup can't save your settings or destinations, because you don't have permission to change their file: /home/chaser/.local/share/com.skelbrook/Beamup/settings.json"
            : ""
        storage.notice = index === 2
            ? "Beamup couldn't read its settings file, so your destinations and choices were set aside and it started afresh. The old file is kept as /home/chaser/.local/share/com.skelbrook/Beamup/settings.json.bad-20260504T190703"
            : ""
        return ["root-loading", "root-storage-problem", "root-settings-kept-aside"][index]
    }

    width: 620
    height: 900

    home: FakeHomeView { loading: true }
    devices: FakeDevicesView {}
    preview: FakePreviewView {}
    choices: FakeChoicesView {}
    destinations: FakeDestinationsView {}
    broadcast: FakeBroadcastView {}
    storage: QtObject {
        property string problem: ""
        property string notice: ""
        function dismissNotice() { notice = "" }
    }
    screen: QtObject {
        property bool welcomeDue: false
        property bool closeAllowed: true
        signal dialogRequested(var request)
        signal toast(string text)
        signal closeWindow()
    }
}
