#pragma once

#include <QString>

// The account's sentences the tests expect, and the stand-in's first user.

inline const QString kDidntFinish = QStringLiteral("Sign-in didn't finish. Please try again.");
inline const QString kNoInternet = QStringLiteral("Can't reach the internet. Check your connection and try again.");
inline const QString kNoMatch = QStringLiteral("That email and password don't match a Beamup account.");
inline const QString kExists = QStringLiteral("That email already has a Beamup account. Sign in instead, or reset the password.");
inline const QString kWeak = QStringLiteral("Choose a password of at least 6 characters.");
inline const QString kNoPassword = QStringLiteral("Enter your password.");
inline const QString kOtherSignIn = QStringLiteral("That email already has a Beamup account through another sign-in. Use the one you signed up with.");
inline const QString kNotDeleted = QStringLiteral("The account was not deleted.");

inline const QString kAda = QStringLiteral("ada@example.com");
inline const QString kAdaPassword = QStringLiteral("correct horse");
