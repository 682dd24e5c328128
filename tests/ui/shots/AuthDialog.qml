import QtQuick
import QtQuick.Controls
import Beamup
import BeamupTest

// The sign-in dialog over the page in each of its views.
Rectangle {
    id: scene

    readonly property int shots: 4
    property QtObject connector

    function show(index) {
        dialog.close()
        const looks = [
            ["twitch", "Twitch", "preparing"],
            ["twitch", "Twitch", "twitch-code"],
            ["facebook", "Facebook", "facebook-code-tips"],
            ["youtube", "YouTube", "youtube-browser"],
        ][index]
        connector = Rig.connector(looks[0], looks[1])
        dialog.connector = connector
        Rig.useClock(dialog.prompt)
        if (index === 1)
            Rig.showDeviceCode(connector, "WDJB-MJHT", "https://example.com/activate", 247)
        if (index === 2)
            Rig.showDeviceCode(connector, "4XKP9T2M", "https://example.com/device", 412,
                               ["Sign in as the person who runs your Page.",
                                "Facebook may ask you to confirm the code."])
        if (index === 3)
            Rig.showBrowser(connector, "https://example.com/signin",
                            ["Pick the account that owns your channel."])
        dialog.open()
        return looks[2]
    }

    width: 620
    height: 900
    color: Theme.page

    AuthDialog {
        id: dialog
        openUrl: function (url) { return true }
    }
}
