import QtQuick
import QtQuick.Controls
import QtTest
import Beamup
import BeamupTest

Item {
    id: root
    width: 620
    height: 900

    ControllerFakes {
        id: fakes
        home: FakeHomeView { loading: true }
    }

    QtObject {
        id: fakeScreen
        property bool welcomeDue: false
        property bool closeAllowed: true
        signal dialogRequested(var request)
        signal toast(string text)
        signal closeWindow()
    }

    Component {
        id: appComponent
        BeamupApp {
            anchors.fill: parent
            home: fakes.home
            devices: fakes.devices
            preview: fakes.preview
            choices: fakes.choices
            destinations: fakes.destinations
            broadcast: fakes.broadcast
            screen: fakeScreen
        }
    }

    Component {
        id: fakeStorage
        QtObject {
            property string problem: ""
            property string notice: ""
            property int dismissed: 0
            function dismissNotice() {
                dismissed += 1
                notice = ""
            }
        }
    }

    Component {
        id: otherPage
        Item {}
    }

    TestCase {
        name: "BeamupApp"
        when: windowShown

        function makeApp(properties) {
            const app = createTemporaryObject(appComponent, root, properties || {})
            verify(app)
            return app
        }

        function test_mainScreenFirst() {
            const app = makeApp()
            compare(app.stack.depth, 1)
            const home = app.stack.currentItem
            for (const name of ["home", "devices", "preview", "choices", "destinations", "broadcast"])
                compare(home[name], fakes[name], name)
            compare(home.screen, fakeScreen)
            compare(home.graphics, null)
            compare(home.account, null)
            // Pages the main screen opens go on the root's stack.
            compare(home.StackView.view, app.stack)
            compare(app.color, Theme.page)
        }

        function test_pagesPushedAndPopped() {
            const app = makeApp()
            const home = app.stack.currentItem
            home.StackView.view.push(otherPage)
            compare(app.stack.depth, 2)
            app.stack.pop()
            tryCompare(app.stack, "depth", 1)
            compare(app.stack.currentItem, home)
        }

        function test_storageProblem_data() {
            return [
                { tag: "none", problem: "", shown: false },
                { tag: "settings folder", problem: "Beamup can't save your settings or destinations, because you don't have permission to change their file: /srv/<b>x</b>/settings.json", shown: true },
            ]
        }

        function test_storageProblem(data) {
            const app = makeApp({ storage: createTemporaryObject(fakeStorage, root, { problem: data.problem }) })
            const strip = findChild(app, "storageProblem")
            verify(strip)
            compare(strip.visible, data.shown)
            if (!data.shown)
                return
            const label = strip.children[0]
            compare(label.text, data.problem)
            compare(label.textFormat, Text.PlainText)
            // The main screen starts below the strip, not under it.
            tryVerify(() => app.stack.mapToItem(app, 0, 0).y >= strip.mapToItem(app, 0, strip.height).y)
        }

        // Settings kept aside are told above the pages until the user dismisses it.
        function test_storageNotice() {
            const storage = createTemporaryObject(fakeStorage, root, { notice: "Beamup couldn't read its settings file. The old file is kept as /home/<i>x</i>" })
            const app = makeApp({ storage: storage })
            const notice = findChild(app, "storageNotice")
            verify(notice.visible)
            compare(findChild(notice, "text").text, storage.notice)
            compare(findChild(notice, "text").textFormat, Text.PlainText)
            tryVerify(() => app.stack.mapToItem(app, 0, 0).y >= notice.mapToItem(app, 0, notice.height).y)
            mouseClick(findChild(notice, "dismiss"))
            compare(storage.dismissed, 1)
            tryCompare(notice, "visible", false)
        }
    }
}
