#pragma once

#include <QString>

namespace beamup {

// `bytes` bytes from the system's secure random source, as Base64url without "=" padding: 64
// bytes give 86 characters, 24 give 32. Code verifiers and the `state` of browser sign-ins.
[[nodiscard]] QString randomText(int bytes);

// The S256 code challenge of a code verifier: SHA-256 of its ASCII bytes, Base64url without
// padding (43 characters).
[[nodiscard]] QString pkceChallenge(const QString &verifier);

} // namespace beamup
