#pragma once

#include "ui/account/busy_model.h"
#include "ui/account/email_form_model.h"
#include "platform/url_opener.h"
#include "ui/account/legal_pages.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace beamup {

class WindowsAccount;

// The sign-in sheet over the account page: Apple (when the configuration offers it), Google in
// the browser, or email, whose form takes the choices' place. One sign-in at a time: the choices
// are disabled while one runs; a browser sign-in shows a waiting note with Cancel, which alone
// ends it, or the browser's answer. A sign-in that succeeds closes the sheet (`signedIn`);
// closing the sheet by hand (`dismiss`) lets a browser sign-in under way run on, so the user who
// comes back before finishing in the browser is still signed in when the browser answers, and the
// sheet opened again meanwhile is this one, still showing the wait. A sign-in the user cancelled
// ends with a note rather than an error. The links to the legal pages are the sheet's own.
class SignInSheetModel : public BusyModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the account page opens the sheet")
    // "Continue with Apple" is offered.
    Q_PROPERTY(bool appleOffered READ appleOffered CONSTANT)
    // While a browser sign-in waits, the note that says where to finish it; empty otherwise.
    Q_PROPERTY(QString browserNote READ browserNote NOTIFY browserNoteChanged)
    // While a browser sign-in waits for a browser that didn't open, the address to open by hand;
    // empty otherwise.
    Q_PROPERTY(QString address READ address NOTIFY browserNoteChanged)
    // The email form while it takes the choices' place; null while the choices show.
    Q_PROPERTY(EmailFormModel *emailForm READ emailForm NOTIFY emailFormChanged)
    // How the last sign-in ended when the user cancelled it; empty otherwise.
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)
    Q_PROPERTY(LegalPages *legal READ legal CONSTANT)

public:
    SignInSheetModel(WindowsAccount &account, UrlOpener opener, QObject *parent = nullptr);
    ~SignInSheetModel() override;

    [[nodiscard]] bool appleOffered() const;
    [[nodiscard]] QString browserNote() const;
    [[nodiscard]] QString address() const { return _inBrowser() ? _unopened.toString() : QString(); }
    [[nodiscard]] EmailFormModel *emailForm() const { return _emailForm; }
    [[nodiscard]] QString note() const { return _note; }
    [[nodiscard]] LegalPages *legal() const { return _legal; }
    // A browser sign-in of this sheet waits for the browser.
    [[nodiscard]] bool waitingForBrowser() const { return _inBrowser(); }

    // "Continue with Apple" and "Continue with Google": the sign-in in the browser.
    Q_INVOKABLE void continueWithApple();
    Q_INVOKABLE void continueWithGoogle();
    // The waiting note's "Cancel": the browser sign-in ends at once.
    Q_INVOKABLE void cancelBrowser();
    // "Copy address": the address that didn't open goes onto the clipboard.
    Q_INVOKABLE void copyAddress() const;
    // "Continue with email": the email form in place of the choices, without the last error.
    Q_INVOKABLE void continueWithEmail();
    // The email form's "Other ways to sign in": the choices again, without the last error.
    Q_INVOKABLE void leaveEmail();
    // The sheet was closed by hand: what still runs changes nothing on it, but for a browser
    // sign-in, which runs on until the browser answers, Cancel or its time is up, and is shown by
    // the sheet when it opens again.
    void dismiss();

    // Runs a sign-in with the sheet busy; `browser` names the browser it waits for ("Google",
    // "Apple"), empty for none. When it succeeds while the sheet is shown, the sheet closes.
    QCoro::Task<> go(Operation operation, QString browser = {});

signals:
    void browserNoteChanged();
    void emailFormChanged();
    void noteChanged();
    // The user is signed in: the sheet closes.
    void signedIn();

private:
    // A browser sign-in of this sheet waits for the browser.
    [[nodiscard]] bool _inBrowser() const { return busy() && !_browser.isEmpty(); }
    void _setEmailForm(EmailFormModel *form);
    void _setNote(const QString &note);

    WindowsAccount &_account;
    LegalPages *_legal;
    QString _note;
    // The user pressed Cancel on the browser sign-in under way.
    bool _cancelled = false;
    QString _browser;
    // The sign-in page no browser opened with, for the sign-in under way.
    QUrl _unopened;
    EmailFormModel *_emailForm = nullptr;
};

} // namespace beamup
