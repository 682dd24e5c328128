#pragma once

#include "core/app_error.h"
#include "core/clock.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace beamup {

// The waiting half of a device login. The service has handed out a code, the user enters it on
// the service's page, and meanwhile the app asks the service at an interval whether the user has
// agreed. One object per sign-in: it waits the interval before each ask, waits longer from then
// on when the service says it is asked too often, and stops when the code expires or the user
// cancels. What an answer of the service means is for the connector's `Ask` to say.
class DeviceCodePoll : public QObject {
    Q_OBJECT

public:
    // What one ask found out.
    struct Answer {
        enum class Kind {
            // The user agreed; `granted` holds the service's answer.
            granted,
            // Not yet, or the service couldn't be reached: ask again after the interval.
            pending,
            // Asked too often: the interval grows by the slow-down step, then ask again.
            slowDown,
            // The code has expired.
            expired,
            // The service refused the sign-in; `error` says why.
            failed,
        };
        Kind kind = Kind::pending;
        QJsonObject granted{};
        AppError error{};
    };
    // Asks the service once.
    using Ask = std::function<QCoro::Task<Answer>()>;

    static inline const QString kCancelled = QStringLiteral("Sign-in cancelled.");
    static inline const QString kExpired = QStringLiteral("That code expired. Tap Connect to get a new one.");

    // The interval never falls below this, whatever the service says.
    static constexpr std::chrono::seconds kShortestInterval{1};

    // `slowDownStep` is added to the interval each time the service asks to be polled less often.
    DeviceCodePoll(Clock &clock, std::chrono::seconds slowDownStep, QObject *parent = nullptr);

    // Asks every `interval` until the code, valid for `lifetime` from now, expires. Gives the
    // service's answer once the user agreed; an error with the sentence for the user when the
    // service refused, the code expired or the sign-in was cancelled (also while an ask was under
    // way, whatever it answered).
    [[nodiscard]] QCoro::Task<Result<QJsonObject>> run(std::chrono::seconds interval, std::chrono::seconds lifetime,
                                                       Ask ask);

    // Ends the sign-in: the wait under way ends at once and no further ask is made. Works before
    // `run` too, which then asks nothing.
    void cancel();
    [[nodiscard]] bool isCancelled() const { return _cancelled; }
    // The interval between asks as it stands now.
    [[nodiscard]] std::chrono::seconds interval() const { return _interval; }

signals:
    // `cancel` was called.
    void cancelled();

private:
    // Waits `delay`, or less when the sign-in is cancelled meanwhile.
    [[nodiscard]] QCoro::Task<> _wait(std::chrono::milliseconds delay);

    Clock &_clock;
    std::chrono::seconds _slowDownStep;
    std::chrono::seconds _interval{0};
    bool _cancelled = false;
};

} // namespace beamup
