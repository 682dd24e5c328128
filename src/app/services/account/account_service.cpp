#include "services/account/account_service.h"

#include <QHash>

namespace beamup {

QString signInMethodName(SignInMethod method)
{
    switch (method) {
    case SignInMethod::google:
        return QStringLiteral("google");
    case SignInMethod::apple:
        return QStringLiteral("apple");
    case SignInMethod::email:
        return QStringLiteral("email");
    }
    return QStringLiteral("google");
}

std::optional<SignInMethod> signInMethodNamed(const QString &name)
{
    for (const SignInMethod method : {SignInMethod::google, SignInMethod::apple, SignInMethod::email}) {
        if (signInMethodName(method) == name)
            return method;
    }
    return std::nullopt;
}

AppError accountError(const QString &message)
{
    static const QString kNoInternet = QStringLiteral("Can't reach the internet. Check your connection and try again.");
    static const QString kNoMatch = QStringLiteral("That email and password don't match a Beamup account.");
    static const QString kExists =
        QStringLiteral("That email already has a Beamup account. Sign in instead, or reset the password.");
    static const QString kWeak = QStringLiteral("Choose a password of at least 6 characters.");
    static const QString kNotEmail = QStringLiteral("That doesn't look like an email address.");
    static const QString kNoPassword = QStringLiteral("Enter your password.");
    static const QString kTooMany = QStringLiteral("Too many tries. Wait a few minutes and try again.");
    static const QString kDisabled = QStringLiteral("This Beamup account has been switched off.");
    static const QString kOtherSignIn = QStringLiteral(
        "That email already has a Beamup account through another sign-in. Use the one you signed up with.");
    static const QHash<QString, QString> sentences{
        {QStringLiteral("network-request-failed"), kNoInternet},
        {QStringLiteral("invalid-login-credentials"), kNoMatch},
        {QStringLiteral("invalid-credential"), kNoMatch},
        {QStringLiteral("invalid-password"), kNoMatch},
        {QStringLiteral("wrong-password"), kNoMatch},
        {QStringLiteral("email-not-found"), kNoMatch},
        {QStringLiteral("user-not-found"), kNoMatch},
        {QStringLiteral("email-exists"), kExists},
        {QStringLiteral("email-already-in-use"), kExists},
        {QStringLiteral("weak-password"), kWeak},
        {QStringLiteral("invalid-email"), kNotEmail},
        {QStringLiteral("missing-email"), kNotEmail},
        {QStringLiteral("missing-password"), kNoPassword},
        {QStringLiteral("too-many-attempts-try-later"), kTooMany},
        {QStringLiteral("too-many-requests"), kTooMany},
        {QStringLiteral("user-disabled"), kDisabled},
        {QStringLiteral("account-exists-with-different-credential"), kOtherSignIn},
        {QStringLiteral("federated-user-id-already-linked"), kOtherSignIn},
    };
    const QString word = message.section(u' ', 0, 0);
    const QString code = word.toLower().replace(u'_', u'-');
    return AppError{.message = sentences.value(code, QStringLiteral("Sign-in didn't finish. Please try again.")),
                    .detail = word,
                    .needsReconnect = false};
}

} // namespace beamup
