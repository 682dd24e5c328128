import QtQuick
import QtQuick.Controls
import Beamup
import BeamupTest

// The account page and what opens over it, one state a picture: signed out, signed in, the
// sign-in sheet's choices, the email form after a refused sign-in, creating an account, the
// deletion question and the password it asks for.
Rectangle {
    id: scene

    readonly property int shots: 7

    property AccountPage page: null

    function show(index) {
        if (page)
            page.destroy()
        const signedIn = index === 1 || index >= 5
        const rig = Rig.account(true)
        if (signedIn)
            rig.restore({ uid: "u1", email: "ada@example.com", name: "Ada Quill", method: "email" })
        page = pageComponent.createObject(scene, { model: rig.page })
        const model = rig.page
        if (index >= 2 && index <= 4)
            model.signIn()
        if (index === 3)
            fillForm(page.shown.model, false)
        if (index === 4)
            fillForm(page.shown.model, true)
        if (index >= 5)
            model.deleteAccount()
        if (index === 6)
            page.shown._finish(true)
        return ["signed-out", "signed-in", "sheet", "email-refused", "create", "delete-question", "password"][index]
    }

    // Opens the sheet's email form and fills it: a refused sign-in, or an account being created.
    function fillForm(sheet, creating) {
        sheet.continueWithEmail()
        const form = sheet.emailForm
        if (creating) {
            form.flip()
            form.name = "Ada Quill"
            form.email = "ada.quill@example.com"
            form.password = "secret"
            return
        }
        form.email = "ada@example.com"
        form.password = "wrong horse"
        form.submit()
    }

    width: 560
    height: 860
    color: Theme.page

    Component {
        id: pageComponent
        AccountPage {
            anchors.fill: parent
        }
    }
}
