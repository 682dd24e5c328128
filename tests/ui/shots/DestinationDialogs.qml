import QtQuick
import QtQuick.Controls
import Beamup
import BeamupTest

// The preset picker, the set-up dialog and the dialog for this stream's key over the page.
Rectangle {
    id: scene

    readonly property int shots: 5

    function show(index) {
        picker.close()
        addOther.close()
        editFacebook.close()
        freshKey.close()
        if (index === 0) {
            picker.open()
            return "picker"
        }
        if (index === 1) {
            addOther.open()
            return "setup-other"
        }
        if (index === 2) {
            editFacebook.open()
            editFacebook._save()
            return "setup-facebook-error"
        }
        freshKey.open()
        if (index === 3)
            return "fresh-key-tiktok"
        findChild(freshKey.contentItem, "serverField").text = "rtmp://127.0.0.1/live/"
        findChild(freshKey.contentItem, "keyField").text = "stream-3f9a8c7e21d04b6a-WXYZ"
        return "fresh-key-tiktok-filled"
    }

    function findChild(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findChild(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    width: 700
    height: 900
    color: Theme.page

    PresetPicker {
        id: picker
        presets: [
            { kind: "facebook", name: "Facebook", summary: "One key, saved once. Press \"Go live\" on Facebook each stream." },
            { kind: "twitch", name: "Twitch", summary: "One key, saved once. Any Twitch account." },
            { kind: "kick", name: "Kick", summary: "One key, saved once. Any Kick account." },
            { kind: "instagram", name: "Instagram", summary: "New key every stream. Needs a Professional account." },
            { kind: "custom", name: "Other", summary: "Any site that gives you a server address and a stream key." },
        ]
    }

    DestinationSetupDialog {
        id: addOther
        form: StreamKeyForm { connector: Rig.streamKeyDestination("custom") }
        isNew: true
    }

    DestinationSetupDialog {
        id: editFacebook
        form: StreamKeyForm { connector: Rig.streamKeyDestination("facebook", "Storm Chasers Page") }
    }

    FreshKeyDialog {
        id: freshKey
        form: StreamKeyForm { connector: Rig.streamKeyDestination("tiktok") }
        canSkip: true
    }
}
