#include "ui/account/sign_in_sheet_model.h"

#include "core/app_config.h"
#include "core/detach.h"
#include "services/account/windows_account.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("account");

} // namespace

SignInSheetModel::SignInSheetModel(WindowsAccount &account, UrlOpener opener, QObject *parent)
    : BusyModel(parent), _account(account), _legal(new LegalPages(std::move(opener), account.webSite(), this))
{
    connect(this, &BusyModel::busyChanged, this, &SignInSheetModel::browserNoteChanged);
    connect(&_account, &WindowsAccount::browserNotOpened, this, [this](const QUrl &address) {
        if (!_inBrowser())
            return;
        _unopened = address;
        emit browserNoteChanged();
    });
}

SignInSheetModel::~SignInSheetModel() = default;

bool SignInSheetModel::appleOffered() const { return AppConfig::current().appleWebSignIn; }

QString SignInSheetModel::browserNote() const
{
    if (!_inBrowser())
        return {};
    if (!_unopened.isEmpty()) {
        return QStringLiteral("Your browser didn't open. Copy this address into a browser to sign in with ") + _browser
               + QStringLiteral(", then come back here.");
    }
    return QStringLiteral("Finish signing in with ") + _browser + QStringLiteral(" in your browser, then come back here.");
}

void SignInSheetModel::copyAddress() const
{
    if (const QString shown = address(); !shown.isEmpty())
        QGuiApplication::clipboard()->setText(shown);
}

void SignInSheetModel::continueWithApple()
{
    if (!appleOffered())
        return;
    WindowsAccount *account = &_account;
    detach(go([account] { return account->signInWithApple(); }, QStringLiteral("Apple")), kTag,
           QStringLiteral("signInWithApple"));
}

void SignInSheetModel::continueWithGoogle()
{
    WindowsAccount *account = &_account;
    detach(go([account] { return account->signInWithGoogle(); }, QStringLiteral("Google")), kTag,
           QStringLiteral("signInWithGoogle"));
}

void SignInSheetModel::cancelBrowser()
{
    if (!_inBrowser())
        return;
    _cancelled = true;
    _account.cancelSignIn();
}

void SignInSheetModel::dismiss()
{
    if (!_inBrowser())
        _leave();
}

void SignInSheetModel::continueWithEmail()
{
    if (busy() || _emailForm)
        return;
    _setError(QString());
    _setNote(QString());
    _setEmailForm(new EmailFormModel(_account, *this));
}

void SignInSheetModel::leaveEmail()
{
    _setError(QString());
    _setNote(QString());
    _setEmailForm(nullptr);
}

QCoro::Task<> SignInSheetModel::go(Operation operation, QString browser)
{
    // One sign-in at a time.
    if (busy())
        co_return;
    const QPointer<SignInSheetModel> self(this);
    const quint64 visit = _currentVisit();
    if (_browser != browser || !_unopened.isEmpty()) {
        _browser = browser;
        _unopened.clear();
        emit browserNoteChanged();
    }
    _cancelled = false;
    _setNote(QString());
    QCoro::Task<bool> running = _run(std::move(operation));
    const bool succeeded = co_await std::move(running);
    if (!self || !_shown(visit))
        co_return;
    if (succeeded) {
        emit signedIn();
        co_return;
    }
    // Ended by the user's own Cancel: said plainly, not as a failure.
    if (std::exchange(_cancelled, false)) {
        _setNote(error());
        _setError(QString());
    }
}

void SignInSheetModel::_setNote(const QString &note)
{
    if (_note == note)
        return;
    _note = note;
    emit noteChanged();
}

void SignInSheetModel::_setEmailForm(EmailFormModel *form)
{
    if (_emailForm == form)
        return;
    // The form goes with what was typed into it.
    if (_emailForm)
        _emailForm->deleteLater();
    _emailForm = form;
    emit emailFormChanged();
}

} // namespace beamup
