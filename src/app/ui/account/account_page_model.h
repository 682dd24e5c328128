#pragma once

#include "platform/url_opener.h"
#include "ui/account/busy_model.h"
#include "ui/account/legal_pages.h"
#include "ui/home/dialog_request.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

namespace beamup {

class SignInSheetModel;
class WindowsAccount;

// The account page: who is signed in, signing in (through the sign-in sheet), signing out and
// deleting the account. The program makes one for the run; the page tells it when it opens and
// when it goes, and each opening starts afresh (not busy, no error).
//
// Whether the page shows the signed-in or the signed-out layout is decided when it opens and
// after each of its own actions, not by the account's changes on their own; the name and email
// lines follow the account at all times.
class AccountPageModel : public BusyModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the one account page model")
    Q_PROPERTY(bool signedInLayout READ signedInLayout NOTIFY signedInLayoutChanged)
    // The signed-in entry's first line: the name, else the email, else "Signed in".
    Q_PROPERTY(QString who READ who NOTIFY sessionChanged)
    // Its second line: the email, only when the name is known too; empty otherwise.
    Q_PROPERTY(QString email READ email NOTIFY sessionChanged)
    Q_PROPERTY(LegalPages *legal READ legal CONSTANT)
    // While a browser sign-in of the sign-in sheet waits, also with the sheet closed, where to
    // finish it; empty otherwise.
    Q_PROPERTY(QString browserNote READ browserNote NOTIFY browserNoteChanged)
    // With it, when no browser opened, the address to open by hand; empty otherwise.
    Q_PROPERTY(QString address READ address NOTIFY browserNoteChanged)

public:
    AccountPageModel(WindowsAccount &account, UrlOpener opener, QObject *parent = nullptr);

    [[nodiscard]] bool signedInLayout() const { return _signedInLayout; }
    [[nodiscard]] QString who() const;
    [[nodiscard]] QString email() const;
    [[nodiscard]] LegalPages *legal() const { return _legal; }
    [[nodiscard]] QString browserNote() const;
    [[nodiscard]] QString address() const;

    // The page was opened.
    Q_INVOKABLE void open();
    // The page went: its dialogs close, and what still runs for it changes nothing on it.
    Q_INVOKABLE void close();
    // "Sign in": the sign-in sheet, unless somebody signed in meanwhile.
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void signOut();
    // "Delete account": asks first (and for the password of an email account).
    Q_INVOKABLE void deleteAccount();
    // "Copy address": the address that didn't open goes onto the clipboard.
    Q_INVOKABLE void copyAddress() const;

    // The flows behind the actions, for those who wait on them.
    QCoro::Task<> signInFlow();
    QCoro::Task<> signOutFlow();
    QCoro::Task<> deleteFlow();

signals:
    void signedInLayoutChanged();
    void sessionChanged();
    void browserNoteChanged();
    // Show this dialog and answer it; the request lives until the flow has its answer.
    void dialogRequested(beamup::DialogRequest *request);

private:
    // Shows the sign-in sheet; true when it signed the user in and the page is still shown.
    [[nodiscard]] QCoro::Task<bool> _showSignIn();
    // The password of the signed-in email account; none when the user cancelled.
    [[nodiscard]] QCoro::Task<std::optional<QString>> _askPassword();
    // Shows the dialog of `request` (a child of this model) and gives its answer; the request is
    // deleted once the answer is in.
    [[nodiscard]] QCoro::Task<QVariant> _ask(DialogRequest *request);
    // Chooses the layout from the account as it is now.
    void _rebuild();

    WindowsAccount &_account;
    UrlOpener _opener;
    LegalPages *_legal;
    bool _signedInLayout = false;
    // The dialogs shown for the page now.
    QList<QPointer<DialogRequest>> _dialogs;
    // The last sign-in sheet's model: it lasts while its sheet may still be on screen (closing)
    // or its browser sign-in waits, until the next sheet opens or the page goes; a sheet opened
    // while it waits for the browser is this one again.
    QPointer<SignInSheetModel> _sheet;
};

} // namespace beamup
