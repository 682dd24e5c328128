#pragma once

#include "platform/sleep_inhibitor.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace beamup {

// The inhibitors of a Linux desktop over D-Bus: logind's "sleep:idle" lock on the system bus (a
// file descriptor held until release) keeps the PC from sleeping, and
// org.freedesktop.ScreenSaver.Inhibit on the session bus (a cookie) keeps the display on. Both
// end by themselves when the process dies. Calls are asynchronous with a time limit; an answer
// that arrives after the request was withdrawn is undone at once.
class DbusSleepInhibitor final : public QObject, public SleepInhibitor {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTimeLimit{5000};

    // The inhibitor on this session's buses; fails when neither the system nor the session bus
    // can be reached.
    [[nodiscard]] static Result<std::unique_ptr<SleepInhibitor>> resolve();

    // An inhibitor that asks logind on `systemBus` and the screen saver on `sessionBus`; a bus
    // left out is not asked.
    DbusSleepInhibitor(std::optional<QDBusConnection> systemBus, std::optional<QDBusConnection> sessionBus,
                       std::chrono::milliseconds timeLimit = kTimeLimit);
    ~DbusSleepInhibitor() override;

    void inhibit(Refused refused) override;
    void uninhibit() override;

private:
    // The answers still awaited for the current request.
    struct Request {
        quint64 id = 0;
        int waiting = 0;
        bool held = false;
        QStringList failures;
        Refused refused;
    };

    void _askLogind(const QDBusConnection &bus);
    void _askScreenSaver(const QDBusConnection &bus);
    // One answer of the current request: a failure's reason, or none when it holds.
    void _answered(const QString &who, const std::optional<QString> &failure);
    void _unInhibitScreenSaver(uint cookie);

    std::optional<QDBusConnection> _systemBus;
    std::optional<QDBusConnection> _sessionBus;
    std::chrono::milliseconds _timeLimit;
    Request _request;
    quint64 _lastRequest = 0;
    // logind's lock: the PC may sleep again once it is closed.
    QDBusUnixFileDescriptor _sleepLock;
    std::optional<uint> _screenSaverCookie;
};

} // namespace beamup
