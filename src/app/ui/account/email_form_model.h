#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace beamup {

class SignInSheetModel;
class WindowsAccount;

// The sign-in sheet's email form: signs in with email and password, or creates an account (with
// an optional name), or asks for a password-reset email. What is typed is handed to the account
// as it stands (the account trims the email, never the password); the identity service's answer
// says what is wrong. Its sign-ins run on the sheet, which is busy meanwhile; a reset doesn't
// make it busy and answers in the form's note. What was typed goes with the form.
class EmailFormModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the sign-in sheet makes its email form")
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    // Only asked for when creating an account.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    // Creating an account rather than signing in.
    Q_PROPERTY(bool creating READ creating NOTIFY creatingChanged)
    // The password is shown as typed rather than hidden.
    Q_PROPERTY(bool showPassword READ showPassword WRITE setShowPassword NOTIFY showPasswordChanged)
    // A line under the buttons, mostly on a password reset; empty when there is none.
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)
    // The sheet runs a sign-in: the fields and buttons are disabled.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    // The form lives on `sheet`, its parent.
    EmailFormModel(WindowsAccount &account, SignInSheetModel &sheet);

    [[nodiscard]] QString email() const { return _email; }
    [[nodiscard]] QString password() const { return _password; }
    [[nodiscard]] QString name() const { return _name; }
    [[nodiscard]] bool creating() const { return _creating; }
    [[nodiscard]] bool showPassword() const { return _showPassword; }
    [[nodiscard]] QString note() const { return _note; }
    [[nodiscard]] bool busy() const;

    void setEmail(const QString &email);
    void setPassword(const QString &password);
    void setName(const QString &name);
    void setShowPassword(bool show);

    // "Sign in" or "Create account", and Enter in the password field; nothing while busy.
    Q_INVOKABLE void submit();
    // "Forgot password?".
    Q_INVOKABLE void forgot();
    // Switches between signing in and creating an account; what was typed stays.
    Q_INVOKABLE void flip();
    // "Other ways to sign in".
    Q_INVOKABLE void back();

    // Asks for the password-reset email and notes the answer.
    QCoro::Task<> forgotFlow();

signals:
    void emailChanged();
    void passwordChanged();
    void nameChanged();
    void creatingChanged();
    void showPasswordChanged();
    void noteChanged();
    void busyChanged();

private:
    void _setNote(const QString &note);

    WindowsAccount &_account;
    SignInSheetModel &_sheet;
    QString _email;
    QString _password;
    QString _name;
    bool _creating = false;
    bool _showPassword = false;
    QString _note;
};

} // namespace beamup
