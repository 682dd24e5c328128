#include "platform/dbus_sleep_inhibitor.h"

#include "core/log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace beamup {

namespace {

const QString kWho = QStringLiteral("Beamup");
const QString kWhy = QStringLiteral("Broadcasting");

const QString kLogind = QStringLiteral("logind");
const QString kScreenSaver = QStringLiteral("screen saver");

// The kind of failure: the error's name, or that no answer came in time.
QString failureOf(const QDBusError &error)
{
    if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout)
        return QStringLiteral("no answer in time");
    return error.name();
}

QDBusMessage screenSaverCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"), method);
}

} // namespace

Result<std::unique_ptr<SleepInhibitor>> DbusSleepInhibitor::resolve()
{
    const QDBusConnection system = QDBusConnection::systemBus();
    const QDBusConnection session = QDBusConnection::sessionBus();
    if (!system.isConnected() && !session.isConnected())
        return Err::of(QStringLiteral("no D-Bus system or session bus"));
    return std::make_unique<DbusSleepInhibitor>(system.isConnected() ? std::optional(system) : std::nullopt,
                                                session.isConnected() ? std::optional(session) : std::nullopt);
}

DbusSleepInhibitor::DbusSleepInhibitor(std::optional<QDBusConnection> systemBus,
                                       std::optional<QDBusConnection> sessionBus,
                                       std::chrono::milliseconds timeLimit)
    : _systemBus(std::move(systemBus))
    , _sessionBus(std::move(sessionBus))
    , _timeLimit(timeLimit)
{
}

DbusSleepInhibitor::~DbusSleepInhibitor()
{
    uninhibit();
}

void DbusSleepInhibitor::inhibit(Refused refused)
{
    uninhibit();
    _request.id = ++_lastRequest;
    _request.refused = std::move(refused);
    _request.waiting = (_systemBus ? 1 : 0) + (_sessionBus ? 1 : 0);
    if (_systemBus)
        _askLogind(*_systemBus);
    if (_sessionBus)
        _askScreenSaver(*_sessionBus);
    if (_request.waiting == 0)
        _answered(QStringLiteral("D-Bus"), QStringLiteral("no bus"));
}

void DbusSleepInhibitor::uninhibit()
{
    _request = Request{};
    // Closing the last copy of logind's descriptor ends its lock.
    _sleepLock = QDBusUnixFileDescriptor();
    if (_screenSaverCookie)
        _unInhibitScreenSaver(*std::exchange(_screenSaverCookie, std::nullopt));
}

void DbusSleepInhibitor::_askLogind(const QDBusConnection &bus)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << kWho << kWhy << QStringLiteral("block");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, static_cast<int>(_timeLimit.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id = _request.id](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // A lock that comes after the request was withdrawn closes with the reply.
        if (id != _request.id)
            return;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
        if (reply.isError()) {
            _answered(kLogind, failureOf(reply.error()));
            return;
        }
        _sleepLock = reply.value();
        _answered(kLogind, std::nullopt);
    });
}

void DbusSleepInhibitor::_askScreenSaver(const QDBusConnection &bus)
{
    QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
    call << kWho << kWhy;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, static_cast<int>(_timeLimit.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id = _request.id](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        if (id != _request.id) {
            if (!reply.isError())
                _unInhibitScreenSaver(reply.value());
            return;
        }
        if (reply.isError()) {
            _answered(kScreenSaver, failureOf(reply.error()));
            return;
        }
        _screenSaverCookie = reply.value();
        _answered(kScreenSaver, std::nullopt);
    });
}

void DbusSleepInhibitor::_answered(const QString &who, const std::optional<QString> &failure)
{
    --_request.waiting;
    if (failure)
        _request.failures.append(who + QStringLiteral(": ") + *failure);
    else
        _request.held = true;
    if (_request.waiting > 0)
        return;
    const QString failures = _request.failures.join(QStringLiteral("; "));
    if (_request.held) {
        if (!failures.isEmpty())
            Log::i(QStringLiteral("awake"), QStringLiteral("held without %1").arg(failures));
        return;
    }
    const Refused refused = std::move(_request.refused);
    _request = Request{};
    if (refused)
        refused(Err::of(failures).error());
}

void DbusSleepInhibitor::_unInhibitScreenSaver(uint cookie)
{
    if (!_sessionBus)
        return;
    QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
    call << cookie;
    _sessionBus->send(call);
}

} // namespace beamup
