/*
 * Uploads the log to a relay while a stream is live. _onStatus reacts only to changes between live
 * and not live: going live starts a timer whose timeouts call flush, and leaving live stops it and
 * starts _finish, which retries flush a few times. flush sends the lines logged since the last
 * accepted upload and advances _sentUpTo only on acceptance, while _busy keeps uploads from
 * overlapping. lastUpload waits for a running upload, flushes once more, and gives up after
 * kLastUploadLimit.
 */
#include "services/relay/log_uploader.h"

#include "core/detach.h"
#include "core/log.h"
#include "core/next_signal.h"
#include "core/task_group.h"
#include "services/relay/relay_api.h"

namespace beamup {

namespace {

const QString kTag = QStringLiteral("logs");

} // namespace

LogUploader::LogUploader(Send send, std::chrono::milliseconds interval, Clock &clock, QObject *parent)
    : QObject(parent)
    , _send(std::move(send))
    , _interval(interval)
    , _clock(clock)
{
}

LogUploader::Send LogUploader::sendingTo(RelayApi *relay, QString deviceId)
{
    // A relay deleted meanwhile makes the send report failure instead of being called.
    return [relay = QPointer<RelayApi>(relay), deviceId](QString text) -> QCoro::Task<bool> {
        if (!relay)
            co_return false;
        co_return co_await relay->sendLog(deviceId, std::move(text));
    };
}

QMetaObject::Connection LogUploader::start()
{
    // Subscribes once; later calls return the same connection.
    if (!_subscription)
        _subscription = _subscribe();
    return _subscription;
}

void LogUploader::_onStatus(const LiveStatus &status)
{
    const bool live = status.phase != LivePhase::idle && status.phase != LivePhase::failed;
    if (live == _live)
        return;
    _live = live;
    // Makes a _finish begun by an earlier change stop at its next check.
    ++_generation;
    if (_timer) {
        _timer->stop();
        _timer->deleteLater();
        _timer = nullptr;
    }
    if (live) {
        _timer = _clock.createTimer(this);
        connect(_timer, &ClockTimer::timeout, this, [this] { detach(flush(), kTag, QStringLiteral("flush")); });
        _timer->start(_interval, true);
        return;
    }
    detach(_finish(_generation), kTag, QStringLiteral("the last upload"));
}

QCoro::Task<> LogUploader::_finish(int generation)
{
    QPointer<LogUploader> self(this);
    Clock &clock = _clock;
    co_await clock.sleep(kAfterEnd, this);
    for (int attempt = 0; attempt < kAttemptsAfterEnd; ++attempt) {
        // Stops when the uploader is gone, live again, or a newer change happened.
        if (!self || _live || _generation != generation)
            co_return;
        if (co_await flush())
            co_return;
        if (!self)
            co_return;
        co_await clock.sleep(kRetryWait, this);
    }
}

QCoro::Task<bool> LogUploader::flush()
{
    // An upload already running counts as a failure, so _finish retries it later.
    if (_busy)
        co_return false;
    const qint64 mark = Log::total();
    const QStringList lines = Log::since(_sentUpTo);
    if (lines.isEmpty())
        co_return true;
    QString text = lines.join(u'\n') + u'\n';
    // Only the last kMaxText characters are kept, yet an accepted upload still moves _sentUpTo
    // past the dropped start.
    if (text.size() > kMaxText)
        text = text.right(kMaxText);

    _busy = true;
    QPointer<LogUploader> self(this);
    bool accepted = false;
    try {
        accepted = co_await _send(std::move(text));
    } catch (...) {
        // A send that throws counts as not accepted.
        accepted = false;
    }
    if (!self)
        co_return accepted;
    _busy = false;
    if (accepted)
        _sentUpTo = mark;
    emit uploadEnded();
    co_return accepted;
}

QCoro::Task<> LogUploader::lastUpload()
{
    TaskGroup sending(kTag);
    sending.add(_sendLast(), QStringLiteral("the upload at the end"));
    // The timer belongs to the group, and its timeout releases the group so the wait ends even if
    // the upload hangs.
    ClockTimer *limit = _clock.createTimer(&sending);
    connect(limit, &ClockTimer::timeout, &sending, &TaskGroup::release);
    limit->start(kLastUploadLimit, false);
    co_await sending.wait();
}

QCoro::Task<> LogUploader::_sendLast()
{
    QPointer<LogUploader> self(this);
    // flush would return at once while busy, so the running upload is awaited first.
    while (_busy) {
        co_await nextSignal(this, &LogUploader::uploadEnded);
        if (!self)
            co_return;
    }
    co_await flush();
}

} // namespace beamup
