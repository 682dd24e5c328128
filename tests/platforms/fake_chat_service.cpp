#include "fake_chat_service.h"

namespace beamup::test {

namespace {

class FakeChatStream final : public YouTubeChatStream {
public:
    FakeChatStream(Clock &clock, FakeChatService::Call call)
    {
        // Told only once the caller has the stream.
        QMetaObject::invokeMethod(
            this,
            [this, call] {
                for (const YouTubeChatPage &one : call.pages) {
                    if (status())
                        return;
                    emit page(one);
                }
                if (call.lifetime == std::chrono::milliseconds(0))
                    _end(call.end);
            },
            Qt::QueuedConnection);
        // A call without a lifetime passes neither this check nor the one for 0, so only cancel()
        // ends it.
        if (call.lifetime > std::chrono::milliseconds(0)) {
            ClockTimer *timer = clock.createTimer(this);
            QObject::connect(timer, &ClockTimer::timeout, this, [this, end = call.end] { _end(end); });
            timer->start(*call.lifetime, false);
        }
    }

    void cancel() override { _end({GrpcStatus::cancelled, QStringLiteral("cancelled")}); }
};

} // namespace

YouTubeChatOpener FakeChatService::opener()
{
    return [this](const QString &liveChatId, const std::optional<QString> &pageToken,
                  const QString &accessToken) -> YouTubeChatStream * {
        _opened.append({liveChatId, pageToken, accessToken, _clock.elapsed()});
        const Call call = _script.isEmpty() ? Call{} : _script.takeFirst();
        auto *stream = new FakeChatStream(_clock, call);
        _streams.append(stream);
        return stream;
    };
}

int FakeChatService::openNow() const
{
    return int(std::ranges::count_if(_streams, [](const auto &stream) { return stream && !stream->status(); }));
}

} // namespace beamup::test
