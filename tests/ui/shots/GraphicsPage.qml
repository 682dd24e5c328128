import QtQuick
import Beamup
import BeamupTest

// The graphics page wide and narrow, upright, during a broadcast, and its colour picker.
Item {
    id: scene
    width: 1280
    height: 860

    readonly property int shots: 5
    property var page: null

    Component {
        id: pageComponent
        OverlayPage { anchors.fill: parent }
    }

    function show(index) {
        if (page)
            page.destroy()
        const style = { enabled: index !== 1, showSpeed: true, name: "Plains Chase Team",
                        tickerMessage: "Thanks for watching!", location: "town" }
        const graphics = Rig.graphics(style, ["ttyUSB0", "rfcomm0"], "windows")
        scene.width = index === 2 ? 720 : 1280
        scene.height = index === 2 ? 1400 : 860
        page = pageComponent.createObject(scene, { graphics: graphics, isLive: index === 3, upright: index === 4 })
        if (index === 4)
            page.pickColor("Highlight colour", "accent")
        return ["wide", "off", "narrow", "live", "colour-picker"][index]
    }
}
