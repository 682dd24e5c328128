#pragma once

#include "core/clock.h"
#include "models/live_status.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace beamup {

class RelayApi;

// Sends the log to the relay during and after each broadcast: every interval while live the lines
// added since the last successful upload, then once 10 s after the end, tried up to three times
// 30 s apart; and once more as the program ends, so the lines that tell how the run ended go too.
// A failed upload is simply offered again later; nothing is logged or shown.
class LogUploader : public QObject {
    Q_OBJECT

public:
    // Sends a text; true when the relay accepted it.
    using Send = std::function<QCoro::Task<bool>(QString text)>;

    static constexpr std::chrono::milliseconds kInterval{30000};
    static constexpr std::chrono::milliseconds kAfterEnd{10000};
    static constexpr std::chrono::milliseconds kRetryWait{30000};
    static constexpr int kAttemptsAfterEnd = 3;
    // Longer texts are sent as their newest part.
    static constexpr qsizetype kMaxText = 204'800;
    // The program's end waits no longer than this for its last upload.
    static constexpr std::chrono::milliseconds kLastUploadLimit{3000};

    // Follows the status stream `signal` of `engine`.
    template <typename Engine>
    LogUploader(Engine *engine, void (Engine::*signal)(const LiveStatus &), Send send,
                std::chrono::milliseconds interval, Clock &clock, QObject *parent = nullptr)
        : LogUploader(std::move(send), interval, clock, parent)
    {
        _subscribe = [this, engine = QPointer<Engine>(engine), signal] {
            return connect(engine.data(), signal, this, &LogUploader::_onStatus);
        };
    }

    // A send function that posts the text to the relay's log upload under `deviceId`.
    [[nodiscard]] static Send sendingTo(RelayApi *relay, QString deviceId);

    // Subscribes to the status stream; later calls keep the one subscription.
    QMetaObject::Connection start();
    // True when there was nothing to send or the relay accepted it; false when an upload was
    // already under way or the send failed.
    QCoro::Task<bool> flush();
    // The last upload as the program ends: what is new since the last successful upload, after
    // the upload under way has ended. Completes when it is sent or refused, or after
    // `kLastUploadLimit` whatever the relay does.
    QCoro::Task<> lastUpload();

    void _onStatus(const LiveStatus &status);

signals:
    // An upload has ended, whatever its outcome.
    void uploadEnded();

private:
    LogUploader(Send send, std::chrono::milliseconds interval, Clock &clock, QObject *parent);

    QCoro::Task<> _sendLast();

    QCoro::Task<> _finish(int generation);

    Send _send;
    std::chrono::milliseconds _interval;
    Clock &_clock;
    std::function<QMetaObject::Connection()> _subscribe;
    QMetaObject::Connection _subscription;
    ClockTimer *_timer = nullptr;
    qint64 _sentUpTo = 0;
    bool _live = false;
    bool _busy = false;
    // Changes at every start and end of a broadcast, so retries of an earlier end stop.
    int _generation = 0;
};

} // namespace beamup
