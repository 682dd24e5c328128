import QtQuick
import Beamup

// The welcome page once its entrance has played, in a tall window and in a short one where the
// content scrolls above the button.
Rectangle {
    id: scene

    readonly property int shots: 3
    function show(index) {
        const looks = [
            { name: "tall", width: 620, height: 1000, reduced: true },
            { name: "short", width: 620, height: 560, reduced: true },
            { name: "narrow", width: 380, height: 900, reduced: false },
        ]
        const look = looks[index]
        scene.width = look.width
        scene.height = look.height
        loader.active = false
        loader.active = true
        loader.item.reducedMotion = look.reduced
        // The picture shows the page once its entrance has played.
        const parts = loader.item.resources
        for (let i = 0; i < parts.length; ++i)
            if (String(parts[i]).startsWith("QQuickParallelAnimation"))
                parts[i].complete()
        return look.name
    }

    width: 620
    height: 1000
    color: Theme.page

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: WelcomePage {}
    }
}
