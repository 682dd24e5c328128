#include "ui/account/account_page_model.h"

#include "core/detach.h"
#include "services/account/windows_account.h"
#include "ui/account/sign_in_sheet_model.h"

namespace beamup {

namespace {

const QString kTag = QStringLiteral("account");

} // namespace

AccountPageModel::AccountPageModel(WindowsAccount &account, UrlOpener opener, QObject *parent)
    : BusyModel(parent), _account(account), _opener(opener), _legal(new LegalPages(std::move(opener), account.webSite(), this))
{
    connect(&_account, &WindowsAccount::changed, this, &AccountPageModel::sessionChanged);
    _rebuild();
}

QString AccountPageModel::who() const
{
    return _account.name().value_or(_account.email().value_or(QStringLiteral("Signed in")));
}

QString AccountPageModel::email() const
{
    return _account.name() ? _account.email().value_or(QString()) : QString();
}

void AccountPageModel::open()
{
    _begin();
    _rebuild();
}

QString AccountPageModel::browserNote() const
{
    return _sheet ? _sheet->browserNote() : QString();
}

QString AccountPageModel::address() const
{
    return _sheet ? _sheet->address() : QString();
}

void AccountPageModel::copyAddress() const
{
    if (_sheet)
        _sheet->copyAddress();
}

void AccountPageModel::close()
{
    _leave();
    for (const QPointer<DialogRequest> &dialog : std::exchange(_dialogs, {})) {
        if (dialog)
            dialog->close();
    }
    // A browser sign-in still waiting is shown when the page opens again.
    if (_sheet && !_sheet->waitingForBrowser())
        _sheet->deleteLater();
}

void AccountPageModel::signIn() { detach(signInFlow(), kTag, QStringLiteral("signIn")); }

void AccountPageModel::signOut() { detach(signOutFlow(), kTag, QStringLiteral("signOut")); }

void AccountPageModel::deleteAccount() { detach(deleteFlow(), kTag, QStringLiteral("deleteAccount")); }

QCoro::Task<> AccountPageModel::signInFlow()
{
    const QPointer<AccountPageModel> self(this);
    const quint64 visit = _currentVisit();
    // Signed in meanwhile (a browser sign-in that finished after its sheet had gone): the page
    // only shows it.
    if (!_account.userId()) {
        const bool signedIn = co_await _showSignIn();
        if (!signedIn)
            co_return;
    }
    if (!self || !_shown(visit))
        co_return;
    _rebuild();
}

QCoro::Task<> AccountPageModel::signOutFlow()
{
    const QPointer<AccountPageModel> self(this);
    const quint64 visit = _currentVisit();
    co_await _account.signOut();
    if (!self || !_shown(visit))
        co_return;
    _rebuild();
}

QCoro::Task<> AccountPageModel::deleteFlow()
{
    const QPointer<AccountPageModel> self(this);
    const quint64 visit = _currentVisit();
    auto *question = DialogRequest::question(
        QStringLiteral("Delete your Beamup account?"),
        QStringLiteral("This removes your account for good. ")
            + QStringLiteral("Your YouTube, Facebook and Twitch connections on this PC aren't affected."),
        QStringLiteral("Keep it"), QStringLiteral("Delete account"), this);
    const QVariant yes = co_await _ask(question);
    if (!self || !_shown(visit) || yes != QVariant(true))
        co_return;

    // An email account proves its owner with the password; the others sign in again in the
    // browser.
    std::optional<QString> password;
    if (_account.method() == SignInMethod::email) {
        password = co_await _askPassword();
        if (!self || !_shown(visit) || !password)
            co_return;
    }
    WindowsAccount *account = &_account;
    QCoro::Task<bool> deleting = _run([account, password] { return account->deleteAccount(password); });
    co_await std::move(deleting);
    if (!self || !_shown(visit))
        co_return;
    _rebuild();
}

QCoro::Task<bool> AccountPageModel::_showSignIn()
{
    const QPointer<AccountPageModel> self(this);
    const quint64 visit = _currentVisit();
    // The sheet of a browser sign-in still waiting opens again as it was.
    if (_sheet && !_sheet->waitingForBrowser()) {
        _sheet->deleteLater();
        _sheet.clear();
    }
    if (!_sheet) {
        _sheet = new SignInSheetModel(_account, _opener, this);
        connect(_sheet, &SignInSheetModel::browserNoteChanged, this, &AccountPageModel::browserNoteChanged);
        emit browserNoteChanged();
    }
    const QPointer<SignInSheetModel> sheet = _sheet;
    auto *request = new DialogRequest(QStringLiteral("SignInSheet"),
                                      {{QStringLiteral("model"), QVariant::fromValue<QObject *>(sheet.data())}}, this);
    const QVariant answer = co_await _ask(request);
    const bool signedIn = answer == QVariant(true);
    // Closed by hand: a browser sign-in it started runs on, and the page shows the account when
    // the user next presses "Sign in".
    if (sheet && !signedIn)
        sheet->dismiss();
    co_return signedIn && self && _shown(visit);
}

QCoro::Task<std::optional<QString>> AccountPageModel::_askPassword()
{
    const QString whose = _account.email().value_or(QStringLiteral("your account"));
    auto *request = new DialogRequest(QStringLiteral("PasswordDialog"),
                                      {{QStringLiteral("label"), QStringLiteral("Password for ") + whose}}, this);
    const QVariant typed = co_await _ask(request);
    if (!typed.isValid())
        co_return std::nullopt;
    co_return typed.toString();
}

QCoro::Task<QVariant> AccountPageModel::_ask(DialogRequest *request)
{
    const QPointer<DialogRequest> asked(request);
    _dialogs.removeIf([](const QPointer<DialogRequest> &dialog) { return dialog.isNull(); });
    _dialogs.append(asked);
    emit dialogRequested(request);
    const QVariant answer = co_await request->answered();
    if (asked)
        asked->deleteLater();
    co_return answer;
}

void AccountPageModel::_rebuild()
{
    const bool signedIn = _account.userId().has_value();
    if (_signedInLayout == signedIn)
        return;
    _signedInLayout = signedIn;
    emit signedInLayoutChanged();
}

} // namespace beamup
