import QtQuick
import QtTest
import Beamup
import BeamupTest

Item {
    id: root
    width: 500
    height: 500

    FakePreviewView {
        id: pictures
    }

    Component {
        id: boxComponent

        // The box a screen places the picture in, green where the picture doesn't cover it.
        Rectangle {
            color: "#00ff00"

            PreviewPicture {
                anchors.fill: parent
                source: pictures
            }
        }
    }

    TestCase {
        name: "PreviewPicture"
        when: windowShown

        function init() {
            pictures.previewFrame = null
        }

        function makeBox(width, height) {
            return createTemporaryObject(boxComponent, root, { width: width, height: height })
        }

        function isColour(image, point, colour) {
            return Qt.colorEqual(image.pixel(point[0], point[1]), colour)
        }

        function test_fits_with_aspect_kept_data() {
            return [
                { tag: "wide picture, square box: bars above and below", box: [400, 400], frame: [640, 360],
                  inside: [[200, 200], [2, 95], [397, 305]], outside: [[200, 80], [200, 320]] },
                { tag: "wide picture, wider box: bars left and right", box: [400, 200], frame: [640, 360],
                  inside: [[200, 100], [30, 2], [370, 197]], outside: [[10, 100], [390, 100]] },
                { tag: "upright picture: bars left and right", box: [400, 400], frame: [360, 640],
                  inside: [[95, 2], [305, 397]], outside: [[80, 200], [320, 200]] },
                { tag: "same aspect: filled", box: [320, 180], frame: [640, 360],
                  inside: [[1, 1], [318, 178], [160, 90]], outside: [] },
                { tag: "smaller picture is enlarged", box: [400, 400], frame: [64, 36],
                  inside: [[2, 95], [397, 305]], outside: [[200, 80]] },
            ]
        }

        function test_fits_with_aspect_kept(data) {
            const box = makeBox(data.box[0], data.box[1])
            pictures.previewFrame = Rig.frame(data.frame[0], data.frame[1], "#ff0000")
            waitForRendering(box)
            const image = grabImage(box)
            for (const point of data.inside)
                verify(isColour(image, point, "#ff0000"), "picture at " + point)
            for (const point of data.outside)
                verify(isColour(image, point, "#00ff00"), "empty at " + point)
        }

        function test_draws_nothing_without_a_picture() {
            const box = makeBox(200, 200)
            waitForRendering(box)
            verify(isColour(grabImage(box), [100, 100], "#00ff00"))

            pictures.previewFrame = Rig.frame(200, 200, "#ff0000")
            waitForRendering(box)
            verify(isColour(grabImage(box), [100, 100], "#ff0000"))

            pictures.previewFrame = null
            waitForRendering(box)
            verify(isColour(grabImage(box), [100, 100], "#00ff00"), "no picture any more clears it")
        }

        function test_each_new_picture_is_drawn() {
            const box = makeBox(160, 90)
            const colours = ["#ff0000", "#0000ff", "#ffffff"]
            for (const colour of colours) {
                pictures.previewFrame = Rig.frame(64, 36, colour)
                waitForRendering(box)
                verify(isColour(grabImage(box), [80, 45], colour), colour)
            }
        }

        function test_refits_when_the_box_changes() {
            const box = makeBox(160, 90)
            pictures.previewFrame = Rig.frame(64, 36, "#ff0000")
            waitForRendering(box)
            verify(isColour(grabImage(box), [80, 2], "#ff0000"))
            box.height = 160
            waitForRendering(box)
            const image = grabImage(box)
            verify(isColour(image, [80, 2], "#00ff00"))
            verify(isColour(image, [80, 80], "#ff0000"))
        }
    }
}
