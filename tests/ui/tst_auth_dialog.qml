import QtQuick
import QtQuick.Controls
import QtTest
import Beamup
import BeamupTest

Item {
    id: root
    width: 620
    height: 900

    property var opened: []
    // Whether the desktop opens pages in a browser; when not, the dialog is told, as the main
    // screen tells it.
    property bool browserOpens: true

    Component {
        id: dialogComponent
        AuthDialog {
            id: authDialog
            openUrl: function (url) {
                root.opened.push(url.toString())
                if (!root.browserOpens)
                    authDialog.notOpened(url)
            }
        }
    }

    SignalSpy {
        id: finishedSpy
        signalName: "finished"
    }

    TestCase {
        name: "AuthDialog"
        when: windowShown

        // An open dialog for a fresh destination, counting down on the rig's clock.
        function openDialog(kind, displayName) {
            root.opened = []
            root.browserOpens = true
            const connector = Rig.connector(kind, displayName)
            const dialog = createTemporaryObject(dialogComponent, root, { connector: connector })
            Rig.useClock(dialog.prompt)
            dialog.open()
            tryCompare(dialog, "opened", true)
            return { dialog: dialog, connector: connector }
        }

        function item(dialog, name) {
            const found = findChild(dialog.contentItem, name)
            verify(found, name)
            return found
        }

        function test_names_the_service_data() {
            return [
                { tag: "Twitch", kind: "twitch", name: "Twitch" },
                { tag: "Facebook", kind: "facebook", name: "Facebook" },
            ]
        }

        function test_names_the_service(data) {
            const t = openDialog(data.kind, data.name)
            compare(item(t.dialog, "title").text, "Connect " + data.name)
            compare(item(t.dialog, "badge").kind, data.kind)
            Rig.showDeviceCode(t.connector, "ABCD-EFGH", "https://example.com/device", 300)
            tryVerify(() => findChild(t.dialog.contentItem, "code") !== null)
            compare(item(t.dialog, "code").text, "ABCD-EFGH")
            compare(item(t.dialog, "instruction").text,
                    "We opened " + data.name + " in your browser and copied your code. Paste it there (Ctrl+V) and press Continue.")
            compare(item(t.dialog, "openAgain").text, "Open " + data.name + " again")
        }

        function test_follows_the_prompt() {
            const t = openDialog("twitch", "Twitch")
            verify(item(t.dialog, "spinner").visible)

            Rig.showDeviceCode(t.connector, "WXYZ", "https://example.com/device", 300)
            tryVerify(() => findChild(t.dialog.contentItem, "code") !== null)
            tryVerify(() => findChild(t.dialog.contentItem, "spinner") === null)
            compare(Rig.activeTimers(), 1)

            Rig.clearPrompt(t.connector)
            tryVerify(() => findChild(t.dialog.contentItem, "spinner") !== null)
            tryVerify(() => findChild(t.dialog.contentItem, "code") === null)
            compare(Rig.activeTimers(), 0, "the countdown stops with the code view")

            Rig.showBrowser(t.connector, "https://example.com/signin", ["Use the account of your channel."])
            tryVerify(() => findChild(t.dialog.contentItem, "browserText") !== null)
            compare(item(t.dialog, "browserText").text,
                    "Finish signing in in the browser window that just opened. This window will update by itself when you are done.")
            compare(root.opened.length, 1, "only the code view opens its page by itself")
            mouseClick(item(t.dialog, "reopen"))
            compare(root.opened[root.opened.length - 1], "https://example.com/signin")
            compare(item(t.dialog, "reopen").text, "Browser didn't open? Open it again")
        }

        function test_time_left_data() {
            return [
                { tag: "65 s", seconds: 65, shown: "1:05" },
                { tag: "9 s", seconds: 9, shown: "0:09" },
                { tag: "an hour", seconds: 3600, shown: "60:00" },
                { tag: "none left", seconds: 0, shown: "0:00" },
                { tag: "expired", seconds: -30, shown: "0:00" },
            ]
        }

        function test_time_left(data) {
            const t = openDialog("facebook", "Facebook")
            Rig.showDeviceCode(t.connector, "1234", "https://example.com/device", data.seconds)
            tryVerify(() => findChild(t.dialog.contentItem, "timeLeft") !== null)
            compare(item(t.dialog, "timeLeft").text, data.shown)
        }

        function test_counts_down_every_second() {
            const t = openDialog("twitch", "Twitch")
            Rig.showDeviceCode(t.connector, "1234", "https://example.com/device", 61)
            tryVerify(() => findChild(t.dialog.contentItem, "timeLeft") !== null)
            const left = item(t.dialog, "timeLeft")
            compare(left.text, "1:01")
            Rig.advance(1000)
            compare(left.text, "1:00")
            Rig.advance(1000)
            compare(left.text, "0:59")
            Rig.advance(120000)
            compare(left.text, "0:00", "it stops at zero")
            verify(left.visible, "the view stays when the time is up")
        }

        function test_copies_and_opens() {
            Rig.setClipboardText("something else")
            const t = openDialog("twitch", "Twitch")
            Rig.showDeviceCode(t.connector, "QRST-UVWX", "https://example.com/activate", 300)
            tryVerify(() => findChild(t.dialog.contentItem, "code") !== null)
            compare(Rig.clipboardText(), "QRST-UVWX")
            compare(root.opened, ["https://example.com/activate"])

            Rig.setClipboardText("something else")
            mouseClick(item(t.dialog, "copyCode"))
            compare(Rig.clipboardText(), "QRST-UVWX")
            verify(item(t.dialog, "instruction").text.startsWith("We opened Twitch"))

            mouseClick(item(t.dialog, "openAgain"))
            compare(root.opened, ["https://example.com/activate", "https://example.com/activate"])
        }

        // No browser opened with a page: the dialog says so at once and offers the address to copy.
        function test_no_browser_data() {
            return [
                { tag: "the sign-in page", view: "browser", fails: "first", page: "https://example.com/signin?state=s1" },
                { tag: "the sign-in page, again", view: "browser", fails: "again", page: "https://example.com/signin?state=s2" },
                { tag: "the device page", view: "code", fails: "first", page: "https://example.com/activate" },
                { tag: "the device page, again", view: "code", fails: "again", page: "https://example.com/activate" },
            ]
        }
        function test_no_browser(data) {
            const t = openDialog(data.view === "code" ? "twitch" : "youtube", data.view === "code" ? "Twitch" : "YouTube")
            root.browserOpens = data.fails !== "first"
            if (data.view === "code")
                Rig.showDeviceCode(t.connector, "QRST-UVWX", data.page, 300)
            else
                Rig.showBrowser(t.connector, data.page, [], data.fails !== "first")
            tryVerify(() => findChild(t.dialog.contentItem, "unopened") !== null)
            const unopened = item(t.dialog, "unopened")
            if (data.fails === "again") {
                verify(!unopened.visible)
                root.browserOpens = false
                mouseClick(item(t.dialog, data.view === "code" ? "openAgain" : "reopen"))
            }
            tryVerify(() => unopened.visible)
            compare(item(t.dialog, "address").text, data.page)
            if (data.view === "code")
                compare(item(t.dialog, "instruction").text,
                        "Your browser didn't open. Copy this address into a browser, then enter the code there:")
            else
                compare(item(t.dialog, "browserText").text,
                        "Your browser didn't open. Copy this address into a browser and sign in there. This window will update by itself when you are done.")
            // The dialog has grown to show the address: click where the button now is.
            waitForItemPolished(unopened.parent)
            waitForItemPolished(t.dialog.contentItem)
            Rig.setClipboardText("something else")
            mouseClick(item(t.dialog, "copyAddress"))
            compare(Rig.clipboardText(), data.page)
        }

        function test_tips_data() {
            return [
                { tag: "none", tips: [], visible: false },
                { tag: "two", tips: ["Sign in as the Page's admin.", "Keep this window open."], visible: true },
            ]
        }

        function test_tips(data) {
            const t = openDialog("facebook", "Facebook")
            Rig.showDeviceCode(t.connector, "1234", "https://example.com/device", 300, data.tips)
            tryVerify(() => findChild(t.dialog.contentItem, "tips") !== null)
            const tips = item(t.dialog, "tips")
            compare(tips.visible, data.visible)
            for (const tip of data.tips)
                verify(findChildByText(tips, tip), tip)
        }

        function findChildByText(parent, text) {
            for (let i = 0; i < parent.children.length; ++i) {
                const child = parent.children[i]
                if (child.text === text || findChildByText(child, text))
                    return true
            }
            return false
        }

        function test_outside_text_is_plain() {
            const t = openDialog("custom", "<b>My</b> <img src='http://127.0.0.1:9/x.png'>")
            const title = item(t.dialog, "title")
            compare(title.textFormat, Text.PlainText)
            compare(title.text, "Connect <b>My</b> <img src='http://127.0.0.1:9/x.png'>")
            Rig.showDeviceCode(t.connector, "<i>1</i>", "https://example.com/device", 300, ["<u>tip</u>"])
            tryVerify(() => findChild(t.dialog.contentItem, "code") !== null)
            compare(item(t.dialog, "code").textFormat, TextEdit.PlainText)
            compare(item(t.dialog, "instruction").textFormat, Text.PlainText)
        }

        // Cancel and Esc both cancel the sign-in, once; a tap outside does nothing.
        function test_ways_out_data() {
            return [
                { tag: "cancel", how: "cancel", cancels: true },
                { tag: "escape", how: "escape", cancels: true },
                { tag: "a tap outside", how: "outside", cancels: false },
            ]
        }

        function test_ways_out(data) {
            const t = openDialog("twitch", "Twitch")
            finishedSpy.target = t.dialog
            finishedSpy.clear()
            compare(item(t.dialog, "cancel").text, "Cancel")
            tryCompare(t.dialog, "pastOpeningClick", true)
            if (data.how === "cancel")
                mouseClick(item(t.dialog, "cancel"))
            else if (data.how === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(root, 5, 5)
            if (!data.cancels) {
                wait(0)
                verify(t.dialog.opened, "it stays open")
                compare(finishedSpy.count, 0)
                return
            }
            compare(finishedSpy.count, 1)
            compare(finishedSpy.signalArguments[0][0], "cancel")
            tryCompare(t.dialog, "visible", false)
            compare(finishedSpy.count, 1)
        }
    }
}
