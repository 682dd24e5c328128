import QtQuick
import QtQuick.Controls
import QtTest
import Beamup
import BeamupTest

// The account page, its sign-in sheet and email form, and its dialogs, on an account of their own
// against a local identity stand-in.
Item {
    id: root
    width: 560
    height: 860

    Component {
        id: pageComponent
        AccountPage {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "AccountPage"
        when: windowShown

        // Every text shown under `item` (labels and buttons), depth first.
        function texts(item) {
            let found = []
            if (!item.visible)
                return found
            if (typeof item.text === "string" && item.text !== "" && item.font !== undefined)
                found.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                found = found.concat(texts(item.children[i]))
            return found
        }

        function init() {
            root.width = 560
            root.height = 860
        }

        function item(parent, name) {
            const found = findChild(parent, name)
            verify(found, name)
            return found
        }

        // The page on a fresh account, signed in with `session` when given.
        function open(session, apple) {
            const rig = Rig.account(apple === undefined ? true : apple)
            if (session)
                rig.restore(session)
            const page = createTemporaryObject(pageComponent, root, { model: rig.page })
            verify(page)
            waitForItemPolished(item(page, "column"))
            return { rig: rig, page: page }
        }

        // Opens the sign-in sheet from the signed-out page.
        function openSheet(t) {
            mouseClick(item(t.page, "signIn"))
            const sheet = item(t.page, "signInSheet")
            tryCompare(sheet, "opened", true)
            waitForItemPolished(item(sheet, "column"))
            return sheet
        }

        function test_signed_out() {
            const t = open()
            const shown = texts(t.page.header).concat(texts(t.page.contentItem))
            for (const text of ["Account", "Not signed in.", "Sign in", "Terms of Service", "·", "Privacy Policy"])
                verify(shown.indexOf(text) >= 0, text)
            for (const text of ["Sign out", "Delete account"])
                verify(shown.indexOf(text) < 0, text)
        }

        function test_entry_data() {
            return [
                { tag: "name and email", session: { uid: "u1", email: "ann@example.com", name: "Ann", method: "google" },
                  who: "Ann", email: "ann@example.com" },
                { tag: "email only", session: { uid: "u1", email: "ann@example.com", name: null, method: "email" },
                  who: "ann@example.com", email: "" },
                { tag: "neither", session: { uid: "u1", email: null, name: null, method: "apple" },
                  who: "Signed in", email: "" },
            ]
        }

        function test_entry(data) {
            const t = open(data.session)
            compare(item(t.page, "who").text, data.who)
            compare(item(t.page, "email").visible, data.email !== "")
            compare(item(t.page, "email").text, data.email)
            verify(item(t.page, "signOut").visible)
            verify(item(t.page, "delete").enabled)
            verify(!item(t.page, "notSignedIn").visible)
        }

        function test_sign_out() {
            const t = open({ uid: "u1", email: "ann@example.com", name: "Ann", method: "google" })
            mouseClick(item(t.page, "signOut"))
            tryCompare(item(t.page, "notSignedIn"), "visible", true)
            verify(!t.rig.signedIn())
            verify(!item(t.page, "signOut").visible)
        }

        function test_legal_links() {
            const t = open()
            mouseClick(item(t.page, "terms"))
            mouseClick(item(t.page, "privacy"))
            tryCompare(t.rig, "opened", ["https://beamup.app/terms.html", "https://beamup.app/privacy.html"])
        }

        // No browser opens the page: its address shows under the links, to copy; a page that
        // opens takes it away again.
        function test_legal_links_without_a_browser_data() {
            return [
                { tag: "terms", link: "terms", address: "https://beamup.app/terms.html" },
                { tag: "privacy", link: "privacy", address: "https://beamup.app/privacy.html" },
            ]
        }

        function test_legal_links_without_a_browser(data) {
            const t = open()
            verify(!item(t.page, "unopened").visible)
            t.rig.browserOpens = false
            mouseClick(item(t.page, data.link))
            tryCompare(item(t.page, "unopened"), "visible", true)
            compare(item(t.page, "unopenedAddress").text, data.address)
            Rig.setClipboardText("something else")
            mouseClick(item(t.page, "copyUnopened"))
            compare(Rig.clipboardText(), data.address)
            t.rig.browserOpens = true
            mouseClick(item(t.page, data.link))
            tryCompare(item(t.page, "unopened"), "visible", false)
        }

        function test_sheet_choices_data() {
            return [
                { tag: "apple offered", apple: true },
                { tag: "apple off", apple: false },
            ]
        }

        function test_sheet_choices(data) {
            const t = open(null, data.apple)
            const sheet = openSheet(t)
            const shown = texts(sheet.contentItem)
            for (const text of ["Sign in to Beamup", "Continue with Google", "Continue with email", "Terms of Service",
                                "Privacy Policy"])
                verify(shown.indexOf(text) >= 0, text)
            compare(shown.indexOf("Continue with Apple") >= 0, data.apple)
            verify(!item(sheet, "inBrowser").visible)
            verify(!item(sheet, "spinner").visible)
        }

        function test_closing_the_sheet_by_hand() {
            const t = open()
            const sheet = openSheet(t)
            sheet.close()
            tryVerify(() => findChild(t.page, "signInSheet") === null)
            verify(item(t.page, "notSignedIn").visible)
        }

        // No browser opens with the Google page: the sheet says so and offers the address to copy,
        // while the sign-in waits for it until Cancel.
        function test_google_without_a_browser() {
            const t = open()
            t.rig.browserOpens = false
            const sheet = openSheet(t)
            verify(!item(sheet, "address").visible)
            mouseClick(item(sheet, "google"))
            tryCompare(item(sheet, "address"), "visible", true)
            compare(item(sheet, "browserNote").text,
                    "Your browser didn't open. Copy this address into a browser to sign in with Google, then come back here.")
            const address = item(sheet, "address").text
            verify(address.startsWith("https://"), address)
            verify(address.indexOf("state=") > 0, address)
            Rig.setClipboardText("something else")
            mouseClick(item(sheet, "copyAddress"))
            compare(Rig.clipboardText(), address)
            mouseClick(item(sheet, "cancel"))
            // The user's own choice: said plainly, not in the error colour.
            tryCompare(item(sheet, "note"), "text", "Sign-in was cancelled.")
            compare(item(sheet, "note").color, Theme.hint)
            verify(!item(sheet, "error").visible)
            verify(!item(sheet, "address").visible)
        }

        // The sheet closed while the browser's wait goes on with an address no browser opened:
        // the page says so and gives that address, to copy.
        function test_page_gives_the_address() {
            const t = open()
            t.rig.browserOpens = false
            const sheet = openSheet(t)
            mouseClick(item(sheet, "google"))
            tryCompare(item(sheet, "address"), "visible", true)
            const address = item(sheet, "address").text
            closeByHand(sheet, "escape")
            tryVerify(() => findChild(t.page, "signInSheet") === null)
            compare(item(t.page, "browserNote").text,
                    "Your browser didn't open. Copy this address into a browser to sign in with Google, then come back here.")
            verify(item(t.page, "address").visible)
            compare(item(t.page, "address").text, address)
            Rig.setClipboardText("something else")
            mouseClick(item(t.page, "copyAddress"))
            compare(Rig.clipboardText(), address)
        }

        // Room the sheet needed only for what it showed before a press it gives back once a
        // double-click's second press can no longer come: no empty room stays above its title,
        // and the buttons along its bottom stay where they were.
        function test_room_given_back_data() {
            const rows = []
            for (const size of sizes()) {
                rows.push({ tag: size.tag + ", the email form's Other ways to sign in", size: size.size, from: "email", press: "back" })
                rows.push({ tag: size.tag + ", Cancel of the browser's wait", size: size.size, from: "google", press: "cancel" })
            }
            return rows
        }

        function test_room_given_back(data) {
            root.width = data.size[0]
            root.height = data.size[1]
            const t = open()
            const sheet = openSheet(t)
            const column = item(sheet, "column")
            const title = item(sheet, "title")
            const titleTop = () => Math.round(title.mapToItem(sheet.background, 0, 0).y)
            const fresh = titleTop()
            const googleAt = () => Math.round(item(sheet, "google").mapToItem(null, 0, 0).y)
            mouseClick(item(sheet, data.from))
            if (data.from === "google")
                tryCompare(item(sheet, "inBrowser"), "visible", true)
            waitForItemPolished(column)
            const pressed = data.press === "back" ? item(item(sheet, "emailForm").item, "back") : item(sheet, "cancel")
            mouseClick(pressed)
            if (data.press === "cancel")
                tryCompare(item(sheet, "note"), "text", "Sign-in was cancelled.")
            tryCompare(item(sheet, "google"), "visible", true)
            waitForItemPolished(column)
            const buttonAt = googleAt()
            tryVerify(() => titleTop() <= fresh, 2000, "the title stands at the sheet's top again")
            waitForItemPolished(column)
            compare(googleAt(), buttonAt)
            verify(sheet.opened)
        }

        // How a user closes the sheet by hand.
        function closeByHand(sheet, how) {
            if (how === "escape")
                keyClick(Qt.Key_Escape)
            else if (how === "back")
                keyClick(Qt.Key_Back)
            else
                mouseClick(root, root.width / 2, 20)
        }

        function closings() {
            return [{ tag: "Escape", how: "escape" }, { tag: "Back", how: "back" }, { tag: "a click above it", how: "outside" }]
        }

        // A sign-in that failed leaves the sheet with its error; the user can still close it.
        function test_closing_after_a_failed_sign_in_data() { return closings() }
        function test_closing_after_a_failed_sign_in(data) {
            const t = open()
            const sheet = openSheet(t)
            mouseClick(item(sheet, "email"))
            waitForItemPolished(item(sheet, "column"))
            const form = item(sheet, "emailForm").item
            form.model.email = "ada@example.com"
            form.model.password = "wrong horse"
            mouseClick(item(form, "submit"))
            tryCompare(item(sheet, "error"), "text", "That email and password don't match a Beamup account.", 5000)
            closeByHand(sheet, data.how)
            tryVerify(() => findChild(t.page, "signInSheet") === null)
            verify(item(t.page, "notSignedIn").visible)
        }

        // A sheet closed by hand while the browser sign-in waits lets it run on: when the user
        // finishes in the browser, they are signed in, and "Sign in" then shows the account
        // without opening the sheet.
        function test_closing_while_the_browser_waits_data() { return closings() }
        function test_closing_while_the_browser_waits(data) {
            const t = open()
            const sheet = openSheet(t)
            mouseClick(item(sheet, "apple"))
            tryCompare(item(sheet, "inBrowser"), "visible", true)
            closeByHand(sheet, data.how)
            tryVerify(() => findChild(t.page, "signInSheet") === null)
            verify(!t.rig.signedIn())
            t.rig.finishAppleInBrowser()
            tryVerify(() => t.rig.signedIn(), 5000)
            verify(item(t.page, "notSignedIn").visible)
            mouseClick(item(t.page, "signIn"))
            tryCompare(item(t.page, "who"), "text", "Ada Apple")
            verify(findChild(t.page, "signInSheet") === null)
        }

        // While a request to the identity service runs, the sheet stays.
        function test_a_busy_sheet_stays_data() { return closings() }
        function test_a_busy_sheet_stays(data) {
            const t = open()
            t.rig.stall("signInWithPassword")
            const sheet = openSheet(t)
            mouseClick(item(sheet, "email"))
            waitForItemPolished(item(sheet, "column"))
            const form = item(sheet, "emailForm").item
            form.model.email = "ada@example.com"
            form.model.password = "correct horse"
            mouseClick(item(form, "submit"))
            tryCompare(item(sheet, "spinner"), "visible", true)
            closeByHand(sheet, data.how)
            wait(100)
            verify(sheet.opened)
            verify(findChild(t.page, "signInSheet") !== null)
        }

        function test_email_form_modes() {
            const t = open()
            const sheet = openSheet(t)
            mouseClick(item(sheet, "email"))
            waitForItemPolished(item(sheet, "column"))
            const form = item(sheet, "emailForm").item
            verify(form)
            verify(!item(sheet, "google").visible)
            verify(!item(form, "name").visible)
            compare(item(form, "password").placeholderText, "Password")
            compare(item(form, "submit").text, "Sign in")
            verify(item(form, "forgot").visible)
            compare(item(form, "toCreate").text, "New here? Create an account")
            verify(!item(form, "toSignIn").visible)
            compare(item(form, "back").text, "Other ways to sign in")

            mouseClick(item(form, "forgot"))
            compare(item(form, "note").text, "Enter your email above first.")
            verify(item(form, "note").visible)

            waitForItemPolished(item(sheet, "column"))
            mouseClick(item(form, "toCreate"))
            verify(item(form, "name").visible)
            compare(item(form, "name").placeholderText, "Your name (optional)")
            compare(item(form, "password").placeholderText, "Choose a password")
            verify(item(form, "passwordHint").visible)
            compare(item(form, "passwordHint").text, "At least 6 characters")
            compare(item(form, "submit").text, "Create account")
            verify(!item(form, "forgot").visible)
            compare(item(form, "toSignIn").text, "Already have an account? Sign in")
            verify(!item(form, "toCreate").visible)
            verify(!item(form, "note").visible)

            waitForItemPolished(item(sheet, "column"))
            mouseClick(item(form, "back"))
            tryCompare(item(sheet, "google"), "visible", true)
            verify(!item(sheet, "emailForm").active)
        }

        function test_show_and_hide_the_password() {
            const t = open()
            const sheet = openSheet(t)
            mouseClick(item(sheet, "email"))
            waitForItemPolished(item(sheet, "column"))
            const form = item(sheet, "emailForm").item
            const field = item(form, "password")
            const eye = item(form, "reveal")
            compare(field.echoMode, TextInput.Password)
            compare(field.passwordCharacter, "•")
            compare(eye.ToolTip.text, "Show password")
            mouseClick(eye)
            compare(field.echoMode, TextInput.Normal)
            compare(eye.ToolTip.text, "Hide password")
            mouseClick(eye)
            compare(field.echoMode, TextInput.Password)
        }

        // Enter in the password field signs in; the sheet closes and the page shows the account.
        function test_email_sign_in() {
            const t = open()
            const sheet = openSheet(t)
            mouseClick(item(sheet, "email"))
            waitForItemPolished(item(sheet, "column"))
            const form = item(sheet, "emailForm").item
            form.model.email = "ada@example.com"
            form.model.password = "correct horse"
            item(form, "password").forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryCompare(item(t.page, "who"), "text", "Ada", 5000)
            compare(item(t.page, "email").text, "ada@example.com")
            tryVerify(() => findChild(t.page, "signInSheet") === null)
        }

        // While a sign-in runs, everything but the eye waits, a spinner shows, and Enter sends
        // nothing more.
        function test_busy_sheet() {
            const t = open()
            t.rig.stall("signInWithPassword")
            const sheet = openSheet(t)
            mouseClick(item(sheet, "email"))
            waitForItemPolished(item(sheet, "column"))
            const form = item(sheet, "emailForm").item
            form.model.email = "ada@example.com"
            form.model.password = "correct horse"
            mouseClick(item(form, "submit"))
            tryCompare(item(sheet, "spinner"), "visible", true)
            tryVerify(() => t.rig.requests("signInWithPassword") === 1, 5000)
            for (const name of ["emailField", "password", "submit", "forgot", "toCreate", "back"])
                verify(!item(form, name).enabled, name)
            verify(item(form, "reveal").enabled)
            item(form, "password").forceActiveFocus()
            keyClick(Qt.Key_Return)
            wait(100)
            compare(t.rig.requests("signInWithPassword"), 1)
        }

        function test_sign_in_error_stays_on_the_sheet() {
            const t = open()
            const sheet = openSheet(t)
            mouseClick(item(sheet, "email"))
            waitForItemPolished(item(sheet, "column"))
            const form = item(sheet, "emailForm").item
            form.model.email = "ada@example.com"
            form.model.password = "wrong horse"
            mouseClick(item(form, "submit"))
            tryCompare(item(sheet, "error"), "text", "That email and password don't match a Beamup account.", 5000)
            verify(item(sheet, "error").visible)
            compare(item(sheet, "error").color, Theme.error)
            verify(sheet.opened)
            verify(item(form, "submit").enabled)
        }

        // Where each shown control of the email form sits in the window.
        function places(form) {
            const found = {}
            for (const name of ["emailField", "password", "reveal", "submit", "forgot", "toCreate", "back"]) {
                const control = item(form, name)
                if (!control.visible)
                    continue
                const at = control.mapToItem(null, 0, 0)
                found[name] = Math.round(at.x) + "," + Math.round(at.y) + " " + Math.round(control.width) + "x"
                        + Math.round(control.height)
            }
            return found
        }

        // The sheet with its email form, in a window of the given size.
        function openForm(size) {
            root.width = size[0]
            root.height = size[1]
            const t = open()
            const sheet = openSheet(t)
            mouseClick(item(sheet, "email"))
            waitForItemPolished(item(sheet, "column"))
            t.sheet = sheet
            t.form = item(sheet, "emailForm").item
            return t
        }

        function settle(t) {
            waitForItemPolished(item(t.sheet, "column"))
            waitForItemPolished(t.form)
            wait(50)
            waitForItemPolished(item(t.sheet, "column"))
        }

        function sizes() { return [{ tag: "560x860", size: [560, 860] }, { tag: "480x640", size: [480, 640] }] }

        // Whatever the sheet comes to show after a click, the buttons stay where they were: an
        // error, a spinner, a note grow the sheet above them.
        function test_controls_hold_still_data() {
            const events = [
                { tag: "sign-in refused", event: "refused" },
                { tag: "sign-in running", event: "running" },
                { tag: "reset sent", event: "reset" },
                { tag: "reset without an email", event: "blank reset" },
                { tag: "refused, then reset sent", event: "refused then reset" },
            ]
            const rows = []
            for (const size of sizes())
                for (const event of events)
                    rows.push({ tag: size.tag + ", " + event.tag, size: size.size, event: event.event })
            return rows
        }

        function test_controls_hold_still(data) {
            const t = openForm(data.size)
            t.form.model.email = data.event === "blank reset" ? "" : "ada@example.com"
            t.form.model.password = "wrong horse"
            settle(t)
            const before = places(t.form)
            if (data.event === "running")
                t.rig.stall("signInWithPassword")
            if (data.event === "refused" || data.event === "running" || data.event === "refused then reset")
                mouseClick(item(t.form, "submit"))
            if (data.event === "running")
                tryCompare(item(t.sheet, "spinner"), "visible", true)
            else if (data.event !== "reset" && data.event !== "blank reset")
                tryCompare(item(t.sheet, "error"), "text", "That email and password don't match a Beamup account.", 5000)
            if (data.event === "reset" || data.event === "blank reset" || data.event === "refused then reset") {
                mouseClick(item(t.form, "forgot"))
                tryVerify(() => item(t.form, "note").text !== "", 5000)
            }
            settle(t)
            compare(JSON.stringify(places(t.form)), JSON.stringify(before))
        }

        // Clicking again and again where "Sign in" is retries the sign-in and nothing else: no
        // reset email, no new account.
        function test_retrying_sign_in_on_the_same_spot_data() { return sizes() }
        function test_retrying_sign_in_on_the_same_spot(data) {
            const t = openForm(data.size)
            t.form.model.email = "ada@example.com"
            t.form.model.password = "wrong horse"
            settle(t)
            const submit = item(t.form, "submit")
            const spot = submit.mapToItem(null, submit.width / 2, submit.height / 2)
            for (let attempt = 1; attempt <= 4; ++attempt) {
                mouseClick(root, spot.x, spot.y)
                tryVerify(() => t.rig.requests("signInWithPassword") === attempt, 5000, "attempt " + attempt)
                tryCompare(item(t.sheet, "error"), "visible", true, 5000)
                tryCompare(item(t.sheet, "spinner"), "visible", false)
                settle(t)
            }
            compare(t.rig.requests("sendOobCode"), 0)
            compare(t.rig.requests("signUp"), 0)
            verify(!t.form.model.creating)
        }

        // What a press shows in the sheet never leaves another action under the pointer: a second
        // click of a double click on the same spot presses nothing, and what was pressed first is
        // what the sheet shows.
        function test_a_second_click_on_the_same_spot_data() {
            const presses = [
                { tag: "Continue with email", press: "email", shows: "form" },
                { tag: "Other ways to sign in", press: "back", shows: "choices" },
                { tag: "New here? Create an account", press: "toCreate", shows: "creating" },
                { tag: "Already have an account? Sign in", press: "toSignIn", shows: "form" },
                { tag: "Continue with Google", press: "google", shows: "waiting" },
                { tag: "Continue with Apple", press: "apple", shows: "waiting" },
                { tag: "Cancel of the browser's wait", press: "cancel", shows: "choices" },
                { tag: "Terms of Service without a browser", press: "terms", shows: "choices" },
            ]
            const rows = []
            for (const size of sizes())
                for (const press of presses)
                    rows.push({ tag: size.tag + ", " + press.tag, size: size.size, press: press.press, shows: press.shows })
            return rows
        }

        function test_a_second_click_on_the_same_spot(data) {
            root.width = data.size[0]
            root.height = data.size[1]
            const t = open()
            const sheet = openSheet(t)
            // However slow the machine between the two clicks, the sheet keeps its room for them.
            sheet.keepRoomFor = 60000
            const column = item(sheet, "column")
            const form = () => item(sheet, "emailForm").item
            const settled = () => {
                waitForItemPolished(column)
                if (item(sheet, "emailForm").item)
                    waitForItemPolished(form())
            }
            // Where the press starts from.
            if (data.press === "back" || data.press === "toCreate")
                mouseClick(item(sheet, "email"))
            if (data.press === "toSignIn") {
                mouseClick(item(sheet, "email"))
                settled()
                mouseClick(item(form(), "toCreate"))
            }
            if (data.press === "cancel") {
                mouseClick(item(sheet, "google"))
                tryCompare(item(sheet, "inBrowser"), "visible", true)
            }
            if (data.press === "terms")
                t.rig.browserOpens = false
            settled()
            const inForm = ["back", "toCreate", "toSignIn"].indexOf(data.press) >= 0
            const pressed = item(inForm ? form() : sheet, data.press)
            verify(pressed.visible && pressed.enabled, data.press)
            const spot = pressed.mapToItem(null, pressed.width / 2, pressed.height / 2)
            mouseClick(root, spot.x, spot.y)
            if (data.shows === "waiting")
                tryCompare(item(sheet, "inBrowser"), "visible", true)
            if (data.press === "cancel")
                tryCompare(item(sheet, "note"), "text", "Sign-in was cancelled.")
            if (data.press === "terms")
                tryCompare(item(sheet, "unopened"), "visible", true)
            settled()

            // What lies under the spot now: nothing that acts, within the sheet, but what was
            // pressed, when it still stands there doing what it did.
            const found = actionAt(sheet.contentItem, spot)
            verify(found === null || found === pressed,
                   data.press + " leaves " + (found ? found.objectName + " \"" + found.text + "\"" : "") + " under the spot")
            const local = sheet.background.mapFromItem(null, spot.x, spot.y)
            verify(local.y >= 0, "the spot is on the sheet, not on the window it dims")

            // And the second click presses nothing.
            mouseClick(root, spot.x, spot.y)
            settled()
            verify(sheet.opened)
            if (data.shows === "form") {
                verify(item(sheet, "emailForm").item !== null)
                verify(!form().model.creating)
            }
            if (data.shows === "creating")
                verify(form().model.creating)
            if (data.shows === "choices")
                verify(item(sheet, "google").visible)
            compare(t.rig.opened.filter(page => page.indexOf("privacy") >= 0).length, 0)
            compare(t.rig.requests("sendOobCode"), 0)
        }

        // The visible, enabled button of the sheet under a point of the window; null when none is.
        function actionAt(parent, spot) {
            if (!parent.visible)
                return null
            for (let i = parent.children.length - 1; i >= 0; --i) {
                const found = actionAt(parent.children[i], spot)
                if (found)
                    return found
            }
            const isButton = parent.hasOwnProperty("checkable") && parent.hasOwnProperty("pressed") && typeof parent.clicked === "function"
            if (!isButton || !parent.enabled)
                return null
            const local = parent.mapFromItem(null, spot.x, spot.y)
            return local.x >= 0 && local.y >= 0 && local.x < parent.width && local.y < parent.height ? parent : null
        }

        function test_delete_kept() {
            const t = open({ uid: "u1", email: "ann@example.com", name: "Ann", method: "email" })
            mouseClick(item(t.page, "delete"))
            const question = item(t.page, "deleteQuestion")
            tryCompare(question, "opened", true)
            compare(item(question, "title").text, "Delete your Beamup account?")
            compare(item(question, "text").text,
                    "This removes your account for good. Your YouTube, Facebook and Twitch connections on this PC aren't affected.")
            compare(item(question, "no").text, "Keep it")
            compare(item(question, "yes").text, "Delete account")
            mouseClick(item(question, "no"))
            tryVerify(() => findChild(t.page, "deleteQuestion") === null)
            verify(findChild(t.page, "passwordDialog") === null)
            verify(item(t.page, "signOut").visible)
        }

        // An email account is asked for its password; an empty one deletes nothing and says so.
        function test_delete_with_an_empty_password() {
            const t = open({ uid: "u1", email: "ann@example.com", name: "Ann", method: "email" })
            mouseClick(item(t.page, "delete"))
            const question = item(t.page, "deleteQuestion")
            tryCompare(question, "opened", true)
            mouseClick(item(question, "yes"))
            tryVerify(() => findChild(t.page, "passwordDialog") !== null)
            const dialog = item(t.page, "passwordDialog")
            tryCompare(dialog, "opened", true)
            compare(item(dialog, "title").text, "Enter your password")
            compare(item(dialog, "label").text, "Password for ann@example.com")
            compare(item(dialog, "password").echoMode, TextInput.Password)
            tryCompare(item(dialog, "password"), "activeFocus", true)
            mouseClick(item(dialog, "continue"))
            tryCompare(item(t.page, "error"), "text", "The account was not deleted.", 5000)
            compare(item(t.page, "error").color, Theme.error)
            compare(t.rig.requests("signInWithPassword"), 0)
            verify(t.rig.signedIn())
            verify(item(t.page, "signOut").visible)
        }
    }
}
