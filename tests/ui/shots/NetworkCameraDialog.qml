import QtQuick
import QtQuick.Controls
import Beamup
import BeamupTest

// The add-camera dialog over the page: searching, a found camera picked, another camera's
// address refused, and a check under way.
Rectangle {
    id: scene

    readonly property int shots: 4

    property NetworkCameraDialog dialog: null

    function show(index) {
        if (dialog) {
            dialog.close()
            dialog.destroy()
        }
        const found = [
            { address: "192.168.1.50", name: "Porch C200", brand: "tapo", onvif: true },
            { address: "192.168.1.64", name: "Driveway RLC-510A", brand: "reolink", onvif: true },
            { address: "192.168.1.77", name: "", brand: "other", onvif: false },
        ]
        const form = Rig.cameraForm(index === 0 ? [] : found, index === 0)
        dialog = dialogComponent.createObject(scene, { form: form })
        dialog.open()
        if (index === 0)
            return "camera-searching"
        if (index === 1) {
            form.pick(0)
            form.password = "camera-pass"
            return "camera-found-picked"
        }
        if (index === 2) {
            form.setBrand(5)
            form.rtspAddress = "192.168.1.77/live"
            form.testAndAdd()
            return "camera-other-error"
        }
        form.setBrand(1)
        form.address = "192.168.1.64"
        form.password = "camera-pass"
        form.lighter = true
        Rig.scriptCameraCheck({ width: 1920, height: 1080, audio: true }, true)
        form.testAndAdd()
        return "camera-checking"
    }

    width: 700
    height: 1100
    color: Theme.page

    Component {
        id: dialogComponent
        NetworkCameraDialog {}
    }
}
