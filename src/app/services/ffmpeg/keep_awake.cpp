#include "services/ffmpeg/keep_awake.h"

#include "core/log.h"

namespace beamup {

namespace {
const QString kTag = QStringLiteral("awake");
} // namespace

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
