#pragma once

#include "core/app_error.h"

#include <QString>

#include <optional>

namespace beamup {

// How the user signed in to the account; stored by its name.
enum class SignInMethod { google, apple, email };

// "google", "apple" or "email".
[[nodiscard]] QString signInMethodName(SignInMethod method);
// The method of that name; none for any other text.
[[nodiscard]] std::optional<SignInMethod> signInMethodNamed(const QString &name);

// The sentence for the user that explains an error message of the identity service. The code is
// the message's first word ("WEAK_PASSWORD : Password should be…" gives WEAK_PASSWORD), which the
// error carries as its detail; codes the app doesn't know get the general "didn't finish".
[[nodiscard]] AppError accountError(const QString &message);

} // namespace beamup
