import QtQuick
import QtQuick.Controls
import QtTest
import Beamup
import BeamupTest

// The add-camera dialog over a form with scripted services: what it shows for each maker and
// search, the fields written back to the form, the check with its busy state, its error and
// its confirmation, and how it closes.
Item {
    id: root
    width: 700
    height: 1100

    property var answers: []

    readonly property string intro: "Cameras that work: ones with RTSP or ONVIF, such as TP-Link Tapo, Reolink, plugged-in eufy and Amcrest. Ring, Nest, Arlo, Blink and Wyze don't let other apps use their picture. This PC needs to be on the same Wi-Fi as the camera."
    readonly property var twoCameras: [
        { address: "10.0.0.50", name: "Porch C200", brand: "tapo", onvif: true },
        { address: "10.0.0.51", name: "", brand: "other", onvif: false },
    ]

    Component {
        id: dialogComponent
        NetworkCameraDialog {
            onFinished: result => root.answers.push(result)
        }
    }

    TestCase {
        name: "NetworkCameraDialog"
        when: windowShown

        function init() {
            root.answers = []
        }

        function show(found, holdSearch) {
            const form = Rig.cameraForm(found, holdSearch === true)
            const dialog = createTemporaryObject(dialogComponent, root, { form: form })
            dialog.open()
            tryCompare(dialog, "opened", true)
            return dialog
        }

        function item(dialog, name) {
            const found = [dialog.header, dialog.contentItem, dialog.footer]
                .map(part => part.objectName === name ? part : findChild(part, name))
                .find(part => part)
            verify(found, name)
            return found
        }

        function chips(dialog) {
            const flow = item(dialog, "chips")
            const list = []
            for (let i = 0; i < flow.children.length; ++i) {
                if (flow.children[i].objectName === "chip")
                    list.push(flow.children[i])
            }
            return list
        }

        function type(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }

        function test_opens_on_tapo_searching() {
            const dialog = show([], true)
            compare(item(dialog, "title").text, "Add a Wi-Fi camera")
            compare(item(dialog, "intro").text, root.intro)
            compare(item(dialog, "maker").currentText, "TP-Link Tapo")
            compare(item(dialog, "steps").count, 4)
            compare(item(dialog, "searchLine").text, "Looking for cameras on your network…")
            verify(item(dialog, "searching").visible)
            verify(!item(dialog, "lookAgain").enabled)
            compare(item(dialog, "lookAgain").opacity, 0)
            verify(item(dialog, "passwordNote").visible)
            compare(item(dialog, "passwordNote").text, "The Camera Account you just made, not your Tapo login.")
            verify(item(dialog, "lighter").visible)
            // Where the address is found: no list to pick from yet.
            compare(item(dialog, "addressHelp").text, "In the camera's app, under Device Info.")
            const field = item(dialog, "addressField")
            waitForItemPolished(field.parent)
            const before = field.mapToItem(null, 0, 0)
            Rig.releaseCameraSearch()
            tryCompare(item(dialog, "searchLine"), "text", "No cameras answered. Type its address below instead.")
            verify(item(dialog, "lookAgain").enabled)
            compare(item(dialog, "lookAgain").opacity, 1)
            verify(!item(dialog, "chips").visible)
            compare(item(dialog, "addressHelp").text, "In the camera's app, under Device Info.")
            // The fields stay where they were when the search line changes.
            waitForItemPolished(field.parent)
            compare(field.mapToItem(null, 0, 0).y, before.y)
        }

        function test_found_cameras_are_chips_and_pick() {
            const dialog = show(root.twoCameras)
            tryCompare(item(dialog, "searchLine"), "text", "Cameras on your network:")
            compare(item(dialog, "addressHelp").text, "In the camera's app, under Device Info, or picked from the list above.")
            const list = chips(dialog)
            compare(list.length, 2)
            compare(list[0].text, "Porch C200 (10.0.0.50)")
            compare(list[1].text, "10.0.0.51")
            verify(!list[0].checked)
            mouseClick(list[0])
            tryCompare(list[0], "checked", true)
            verify(!list[1].checked)
            compare(item(dialog, "addressField").text, "10.0.0.50")
            compare(item(dialog, "nameField").text, "Porch C200")
            compare(item(dialog, "maker").currentText, "TP-Link Tapo")
            // Typing another address leaves the camera's own way of saying where its picture is.
            verify(dialog.form.viaOnvif)
            type(item(dialog, "addressField"), "10.0.0.60")
            verify(!dialog.form.viaOnvif)
            mouseClick(item(dialog, "lookAgain"))
            compare(Rig.cameraCalls().filter(call => call === "find").length, 2)
        }

        function test_makers_change_the_form_data() {
            return [
                { tag: "eufy", index: 2, list: false, rtsp: false, lighter: false, user: "" },
                { tag: "Reolink", index: 1, list: true, rtsp: false, lighter: true, user: "admin" },
                { tag: "another camera", index: 5, list: true, rtsp: true, lighter: false, user: "" },
            ]
        }

        function test_makers_change_the_form(data) {
            const dialog = show([])
            const maker = item(dialog, "maker")
            maker.currentIndex = data.index
            maker.activated(data.index)
            compare(dialog.form.brandIndex, data.index)
            compare(item(dialog, "foundList").visible, data.list)
            compare(item(dialog, "rtspAddressField").visible, data.rtsp)
            compare(item(dialog, "addressField").visible, !data.rtsp)
            compare(item(dialog, "lighter").visible, data.lighter)
            compare(item(dialog, "userField").text, data.user)
        }

        function test_password_shows_and_hides() {
            const dialog = show([])
            const field = item(dialog, "passwordField")
            const eye = item(dialog, "showPassword")
            compare(field.echoMode, TextInput.Password)
            compare(eye.tip, "Show")
            mouseClick(eye)
            compare(field.echoMode, TextInput.Normal)
            compare(eye.tip, "Hide")
        }

        function test_missing_password_in_amber() {
            const dialog = show([])
            type(item(dialog, "addressField"), "10.0.0.5")
            mouseClick(item(dialog, "checkAndAdd"))
            const error = item(dialog, "error")
            tryCompare(error, "text", "Type the camera's password.")
            compare(error.color, Theme.amber)
            compare(Rig.cameraCalls(), ["find"])
        }

        function test_check_busy_then_added() {
            const dialog = show([])
            type(item(dialog, "addressField"), "10.0.0.5")
            type(item(dialog, "userField"), "cam")
            type(item(dialog, "passwordField"), "pw")
            type(item(dialog, "nameField"), "Back porch")
            Rig.scriptCameraCheck({ width: 1920, height: 1080, audio: true }, true)
            mouseClick(item(dialog, "checkAndAdd"))
            const button = item(dialog, "checkAndAdd")
            tryCompare(button, "text", "Checking the camera…")
            verify(!button.enabled)
            verify(!item(dialog, "cancel").enabled)
            verify(!item(dialog, "addressField").enabled)
            verify(!item(dialog, "maker").enabled)
            verify(item(dialog, "showPassword").enabled)
            Rig.releaseCameraCheck()
            tryCompare(root.answers, "length", 1)
            compare(root.answers[0], "Added Back porch: 1920x1080, with sound.")
            verify(!dialog.opened)
            compare(Rig.cameraCalls(), ["find", "test rtsp://cam:pw@10.0.0.5:554/stream1",
                                        "add rtsp://cam:pw@10.0.0.5:554/stream1"])
        }

        function test_failed_check_keeps_the_form() {
            const dialog = show([])
            type(item(dialog, "addressField"), "10.0.0.5")
            type(item(dialog, "passwordField"), "pw")
            Rig.scriptCameraCheck({ problem: "The camera answered but isn't sending a picture." })
            mouseClick(item(dialog, "checkAndAdd"))
            tryCompare(item(dialog, "error"), "text", "The camera answered but isn't sending a picture.")
            verify(dialog.opened)
            compare(item(dialog, "addressField").text, "10.0.0.5")
            compare(item(dialog, "checkAndAdd").text, "Check and add")
            compare(root.answers.length, 0)
        }

        // Cancel and Esc close it unsaved, as in every dialog with a Cancel; a press outside
        // doesn't, and nothing does while a check runs.
        function test_ways_out_data() {
            return [
                { tag: "cancel", how: "cancel", closes: true },
                { tag: "escape", how: "escape", closes: true },
                { tag: "a press outside", how: "outside", closes: false },
                { tag: "escape while a check runs", how: "escape", checking: true, closes: false },
            ]
        }

        function test_ways_out(data) {
            const dialog = show([])
            if (data.checking) {
                type(item(dialog, "addressField"), "10.0.0.5")
                type(item(dialog, "passwordField"), "pw")
                Rig.scriptCameraCheck({ width: 1920, height: 1080, audio: true }, true)
                mouseClick(item(dialog, "checkAndAdd"))
                tryCompare(item(dialog, "checkAndAdd"), "text", "Checking the camera…")
            }
            tryCompare(dialog, "pastOpeningClick", true)
            if (data.how === "cancel")
                mouseClick(item(dialog, "cancel"))
            else if (data.how === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(root, 4, 4)
            wait(0)
            if (data.closes) {
                tryCompare(root.answers, "length", 1)
                compare(root.answers[0], null)
                verify(!dialog.opened)
                return
            }
            verify(dialog.opened)
            compare(root.answers.length, 0)
            if (data.checking) {
                Rig.releaseCameraCheck()
                tryCompare(root.answers, "length", 1)
                verify(root.answers[0].startsWith("Added "), "the check goes on to add the camera")
            }
        }
    }
}
