#pragma once

#include "core/clock.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <compare>
#include <variant>

namespace beamup {

// A sign-in page that was opened in the browser; the dialog can open it again.
struct BrowserPrompt {
    // Hints under the prompt, one per line.
    QStringList tips{};
    QUrl page{};
    // False once no browser opened with the page: the user opens it by hand.
    bool opened = true;

    friend bool operator==(const BrowserPrompt &, const BrowserPrompt &) = default;
    // Qt's meta-type system wants an order for the values it carries in signals and properties.
    friend std::weak_ordering operator<=>(const BrowserPrompt &, const BrowserPrompt &) = default;
};

// A code the user types on the service's device page.
struct DeviceCodePrompt {
    // Hints under the prompt, one per line.
    QStringList tips{};
    QString userCode{};
    // The service's device page.
    QUrl verificationUri{};
    // When the code stops working.
    QDateTime expiresAt{};

    // The time left until `expiresAt`; zero once it has passed.
    [[nodiscard]] std::chrono::milliseconds remaining(const Clock &clock = Clock::system()) const;

    friend bool operator==(const DeviceCodePrompt &, const DeviceCodePrompt &) = default;
    friend std::weak_ordering operator<=>(const DeviceCodePrompt &, const DeviceCodePrompt &) = default;
};

// What the sign-in dialog shows while a connector signs the user in; there are no other kinds.
using AuthPrompt = std::variant<BrowserPrompt, DeviceCodePrompt>;

// The hints of either kind of prompt.
[[nodiscard]] const QStringList &tipsOf(const AuthPrompt &prompt);

} // namespace beamup
