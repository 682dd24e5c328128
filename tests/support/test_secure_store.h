#pragma once

#include "services/store/secure_store.h"

#include <QString>

#include <memory>

namespace beamup::test {

// A secure store in `folder` for tests: its key in a key file there, or, when it mustn't work, a
// key holder that never answers, so that the store keeps nothing and every write fails.
[[nodiscard]] std::unique_ptr<SecureStore> makeSecureStore(const QString &folder, bool works = true);

} // namespace beamup::test
