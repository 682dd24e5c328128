import QtQuick
import Beamup
import BeamupTest

// The camera view while idle, with the camera off, live with every pill (the bonded links, one
// lost), and live and muted for long with the upload rate alone.
Item {
    id: scene

    readonly property int shots: 4
    function show(index) {
        const looks = [
            { name: "idle", hasPreview: true, phase: "idle" },
            { name: "camera-off", hasPreview: false, phase: "idle" },
            { name: "live", hasPreview: true, phase: "live", elapsedSeconds: 754, viewerCounts: [3, 4], qualityLowered: true,
              links: [{ name: "Wi-Fi", up: true, kbps: 2380 }, { name: "Phone (USB)", up: false, kbps: 0 }] },
            { name: "live-muted-long", hasPreview: true, phase: "live", elapsedSeconds: 4384, viewerCounts: [0], micMuted: true,
              upload: 4200 },
        ]
        const look = looks[index]
        for (const key of ["hasPreview", "phase", "elapsedSeconds", "viewerCounts", "qualityLowered", "micMuted"])
            if (look[key] !== undefined)
                page[key] = look[key]
            else if (key === "elapsedSeconds")
                page[key] = 0
            else if (key === "viewerCounts")
                page[key] = []
            else if (key !== "hasPreview" && key !== "phase")
                page[key] = false
        const rig = Rig.bonding(true)
        rig.setLinks(look.links === undefined ? null : look.links)
        rig.setUpload(look.upload === undefined ? null : look.upload)
        page.bonding = rig.view
        return look.name
    }

    width: 900
    height: 560

    CameraViewPage {
        id: page
        anchors.fill: parent
        previewWidth: 640
        previewHeight: 360
        source: FakePreviewView {
            previewFrame: Rig.frame(640, 360, "#3a7bd5")
        }
    }
}
