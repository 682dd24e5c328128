#include "services/keep_awake.h"

#include "core/log.h"
#include "platform/dbus_sleep_inhibitor.h"

namespace beamup {

namespace {
const QString kTag = QStringLiteral("awake");
} // namespace

KeepAwake &KeepAwake::shared()
{
    // Never destroyed: its D-Bus objects must not outlive the application object at exit, and
    // the system drops the inhibitors of an ended process by itself.
    static KeepAwake *instance = new KeepAwake(&DbusSleepInhibitor::resolve);
    return *instance;
}

KeepAwake::KeepAwake(Resolver resolver)
    : _resolver(std::move(resolver))
{
}

SleepInhibitor *KeepAwake::_resolve()
{
    if (_function)
        return _function.get();
    Result<std::unique_ptr<SleepInhibitor>> found = _resolver();
    if (!found) {
        Log::w(kTag, QStringLiteral("not available: ") + found.error().toString());
        return nullptr;
    }
    _function = std::move(*found);
    return _function.get();
}

void KeepAwake::hold()
{
    SleepInhibitor *inhibitor = _resolve();
    if (!inhibitor || _held)
        return;
    _held = true;
    Log::i(kTag, QStringLiteral("holding the PC awake"));
    inhibitor->inhibit([this](const AppError &error) {
        // Nothing took the request: the broadcast goes on, and the next hold asks again.
        _held = false;
        Log::w(kTag, QStringLiteral("not available: ") + error.toString());
    });
}

void KeepAwake::release()
{
    SleepInhibitor *inhibitor = _resolve();
    if (!inhibitor || !_held)
        return;
    inhibitor->uninhibit();
    _held = false;
    Log::i(kTag, QStringLiteral("released"));
}

} // namespace beamup
