#pragma once

#include <QUrl>

#include <QCoroTask>

#include <functional>

namespace beamup {

// Opens web addresses in the user's default browser, never inside the application. Only http and
// https addresses are opened: any other scheme (file, a custom handler, a script) is refused, so
// that an address from a service can't make the desktop run or open something local.
class UrlOpener {
public:
    // What hands an address to the desktop; true when it was opened.
    using Desktop = std::function<bool(const QUrl &)>;

    static inline const QString kTag = QStringLiteral("app");

    // Opens through the desktop's URL handler.
    UrlOpener();
    explicit UrlOpener(Desktop desktop);

    // True when the address was opened; a refusal or a failure is logged and answered with false.
    [[nodiscard]] QCoro::Task<bool> open(QUrl url) const;

private:
    Desktop _desktop;
};

} // namespace beamup
