#include "ui/account/email_form_model.h"

#include "core/detach.h"
#include "services/account/windows_account.h"
#include "ui/account/sign_in_sheet_model.h"

#include <QPointer>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("account");

} // namespace

EmailFormModel::EmailFormModel(WindowsAccount &account, SignInSheetModel &sheet)
    : QObject(&sheet), _account(account), _sheet(sheet)
{
    connect(&_sheet, &BusyModel::busyChanged, this, &EmailFormModel::busyChanged);
}

bool EmailFormModel::busy() const { return _sheet.busy(); }

void EmailFormModel::setEmail(const QString &email)
{
    if (_email == email)
        return;
    _email = email;
    emit emailChanged();
}

void EmailFormModel::setPassword(const QString &password)
{
    if (_password == password)
        return;
    _password = password;
    emit passwordChanged();
}

void EmailFormModel::setName(const QString &name)
{
    if (_name == name)
        return;
    _name = name;
    emit nameChanged();
}

void EmailFormModel::setShowPassword(bool show)
{
    if (_showPassword == show)
        return;
    _showPassword = show;
    emit showPasswordChanged();
}

void EmailFormModel::submit()
{
    if (busy())
        return;
    _setNote(QString());
    WindowsAccount *account = &_account;
    BusyModel::Operation operation;
    if (_creating) {
        operation = [account, email = _email, password = _password, name = _name] {
            return account->createEmailAccount(email, password, name);
        };
    } else {
        operation = [account, email = _email, password = _password] {
            return account->signInWithEmail(email, password);
        };
    }
    detach(_sheet.go(std::move(operation)), kTag, QStringLiteral("emailSignIn"));
}

void EmailFormModel::forgot()
{
    if (!busy())
        detach(forgotFlow(), kTag, QStringLiteral("resetPassword"));
}

QCoro::Task<> EmailFormModel::forgotFlow()
{
    const QString email = _email.trimmed();
    if (email.isEmpty()) {
        _setNote(QStringLiteral("Enter your email above first."));
        co_return;
    }
    const QPointer<EmailFormModel> self(this);
    const Result<void> sent = co_await _account.resetPassword(email);
    if (!self)
        co_return;
    _setNote(sent ? QStringLiteral("If ") + email
                        + QStringLiteral(" has a Beamup account, an email with a link to choose a new password is on "
                                         "its way. Check your spam folder too.")
                  : sent.error().message);
}

void EmailFormModel::flip()
{
    if (busy())
        return;
    _creating = !_creating;
    emit creatingChanged();
    _setNote(QString());
}

void EmailFormModel::back()
{
    if (!busy())
        _sheet.leaveEmail();
}

void EmailFormModel::_setNote(const QString &note)
{
    if (_note == note)
        return;
    _note = note;
    emit noteChanged();
}

} // namespace beamup
