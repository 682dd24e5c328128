// YouTubeConnector: the live chat of a live broadcast — the streaming call with its retries, and
// polling of the list of chat messages as the fall-back.
#include "services/platforms/youtube_connector.h"

#include "core/detach.h"

#include "core/log.h"
#include "core/next_signal.h"
#include "services/platforms/json_fields.h"

#include <memory>

namespace beamup {

namespace {

// Shown as a notice when a broadcast query succeeds but gives no live chat id, and when polling
// reports the chat disabled.
const QString kCommentsOff = QStringLiteral("Comments are turned off on this YouTube stream.");

// Deleter for the stream's unique_ptr: the stream is released with deleteLater, so its deletion
// waits for the event loop instead of happening where the coroutine drops it.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Statuses with which YouTube refuses the streaming call for this chat: it is polled instead.
bool refusesStreaming(int code)
{
    // Any status listed here ends the streaming loop in _readChat and switches to polling, except
    // notFound while its grace attempts still apply.
    switch (code) {
    case GrpcStatus::invalidArgument:
    case GrpcStatus::notFound:
    case GrpcStatus::permissionDenied:
    case GrpcStatus::resourceExhausted:
    case GrpcStatus::failedPrecondition:
    case GrpcStatus::unimplemented:
        return true;
    default:
        return false;
    }
}

// Keeps the old token when a page brings none or an empty one, so the next call or poll resumes
// from the last real position instead of from the start.
void takeToken(const std::optional<QString> &next, std::optional<QString> &token)
{
    if (next && !next->isEmpty())
        token = next;
}

} // namespace

// One reading of one broadcast's chat.
struct YouTubeConnector::ChatReading {
    QString broadcastId;
    // The value of _chatEpoch when this reading began; once _stopChat increments _chatEpoch, the
    // reading's loops and its page handler stop.
    quint64 epoch = 0;
    // The messages shown, for the whole broadcast.
    YouTubeChatShown shown;
    // Counts streaming calls opened; used only in the closing log line.
    int connections = 0;
    // Where the next call or poll continues.
    std::optional<QString> pageToken;
    // A page came from the streaming call.
    bool received = false;
    // Short-lived streaming calls in a row.
    int attempts = 0;
};

void YouTubeConnector::_watchChat(QString broadcastId)
{
    // The earlier reading is made stale first, so the new reading captures the already incremented
    // _chatEpoch as its own.
    _stopChat();
    detach(_readChat(std::move(broadcastId), _chatEpoch), kTag, QStringLiteral("chat"));
}

void YouTubeConnector::_stopChat()
{
    // Incrementing first makes every running reading's current() false before its stream is
    // cancelled; std::exchange clears _chatStop so the callback runs at most once.
    ++_chatEpoch;
    if (const std::function<void()> stop = std::exchange(_chatStop, nullptr))
        stop();
}

void YouTubeConnector::_chatNotice(const QString &text) { emit chatMessage(ChatMessage::notice(kind(), text)); }

void YouTubeConnector::_takeChatPage(const YouTubeChatPage &page, ChatReading &reading)
{
    // Only the items returned by shown.take are emitted; a missing author is emitted as an empty
    // string.
    for (const YouTubeChatItem &item : reading.shown.take(page))
        emit chatMessage(ChatMessage::comment(kind(), item.author.value_or(QString()), item.text));
}

QCoro::Task<> YouTubeConnector::_readChat(QString broadcastId, quint64 epoch)
{
    const QPointer<YouTubeConnector> self(this);
    // Shared, because the page handler connected below and _pollChat keep using the reading across
    // suspensions.
    const auto reading = std::make_shared<ChatReading>();
    reading->broadcastId = broadcastId;
    reading->epoch = epoch;
    // A reading goes on only while the connector exists, no newer reading has started and
    // _broadcastId still names the same broadcast.
    const auto current = [this, self, reading] {
        return self && _chatEpoch == reading->epoch && _broadcastId == reading->broadcastId;
    };

    const HttpFields query{{QStringLiteral("part"), QStringLiteral("snippet")}, {QStringLiteral("id"), broadcastId}};
    const Result<QJsonObject> answer = co_await _apiGet(QStringLiteral("liveBroadcasts"), query);
    // Checked after every co_await, since the connector can be destroyed or the reading stopped
    // while suspended.
    if (!current())
        co_return;
    const std::optional<QJsonObject> broadcast = _firstItem(answer);
    const std::optional<QString> liveChatId =
        broadcast ? nonEmptyTextOf(
                        broadcast->value(QStringLiteral("snippet")).toObject().value(QStringLiteral("liveChatId")))
                  : std::nullopt;
    if (!liveChatId) {
        Log::i(kTag, QStringLiteral("no live chat on this broadcast"));
        // The notice is shown only when the request itself succeeded; a failed request just ends
        // the reading with the log line.
        if (answer)
            _chatNotice(kCommentsOff);
        co_return;
    }

    bool poll = false;
    while (current()) {
        const Result<void> access = co_await _ensureAccess();
        if (!current())
            break;
        std::optional<GrpcStatus> error;
        const std::chrono::milliseconds started = _clock.elapsed();
        // Without access no stream opens: error stays empty, the pass counts as a short-lived
        // attempt and the loop sleeps, so four quick failures in a row lead to polling.
        if (access) {
            ++reading->connections;
            Log::i(kTag, QStringLiteral("chat stream opening (%1)").arg(reading->connections));
            const std::unique_ptr<YouTubeChatStream, DeleteLater> stream(
                _chatOpener(*liveChatId, reading->pageToken, _accessToken.value_or(QString())));
            // A stream still open when the connector goes goes with it.
            stream->setParent(this);
            QObject::connect(stream.get(), &YouTubeChatStream::page, this, [this, reading](const YouTubeChatPage &page) {
                // Pages of a call cancelled a moment ago are not shown.
                if (_chatEpoch != reading->epoch)
                    return;
                reading->received = true;
                takeToken(page.nextPageToken, reading->pageToken);
                _takeChatPage(page, *reading);
            });
            // Holds a QPointer so cancel is skipped once the stream has been deleted.
            _chatStop = [stream = QPointer<YouTubeChatStream>(stream.get())] {
                if (stream)
                    stream->cancel();
            };
            // A stream that already has a status finished at once, so there is nothing to wait
            // for.
            if (!stream->status())
                co_await nextSignal(stream.get(), &YouTubeChatStream::finished, this);
            if (!self)
                co_return;
            // No pages are handled after the stream finished.
            stream->disconnect(this);
            // A stream ending with an OK status or none counts as closed by YouTube, with no
            // error.
            if (stream->status() && !stream->status()->isOk())
                error = stream->status();
        }
        if (!current())
            break;
        _chatStop = nullptr;
        Log::i(kTag, QStringLiteral("chat stream closed: ") + (error ? error->toString() : QStringLiteral("by YouTube")));
        // The cached token is dropped so the next stream is not opened with it.
        if (error && error->code == GrpcStatus::unauthenticated)
            _accessToken = std::nullopt;
        // Counts calls in a row that lasted less than chatShortLived; any longer call resets the
        // count to 0.
        reading->attempts = _clock.elapsed() - started < _timings.chatShortLived ? reading->attempts + 1 : 0;

        // A chat YouTube can't find yet may only not have started: tried a few times first.
        const bool notFoundYet = !reading->received && error && error->code == GrpcStatus::notFound && reading->attempts <= 3;
        // With no page received and notFound: attempts 1 to 3 retry; at 4 notFoundYet is false and
        // notFound refuses streaming, so it polls. Once a page was received, only a refusing
        // status switches to polling.
        if (!notFoundYet && ((error && refusesStreaming(error->code)) || (!reading->received && reading->attempts >= 4))) {
            poll = true;
            break;
        }
        // Multiplier 1 << min(attempts, 4), capped at 15: attempts 0, 1, 2, 3, 4+ wait
        // chatRetryBase times 1, 2, 4, 8, 15.
        co_await _clock.sleep(_timings.chatRetryBase * std::min(1 << std::min(reading->attempts, 4), 15), this);
    }

    int polls = 0;
    // Polling runs only when the loop broke to poll, not when the reading stopped being current.
    if (poll && current())
        polls = co_await _pollChat(*liveChatId, reading);
    if (!self)
        co_return;
    Log::i(kTag, QStringLiteral("chat ended: %1 connections, %2 polls, %3 comments")
                     .arg(reading->connections)
                     .arg(polls)
                     .arg(reading->shown.count()));
}

QCoro::Task<int> YouTubeConnector::_pollChat(QString liveChatId, std::shared_ptr<ChatReading> reading)
{
    const QPointer<YouTubeConnector> self(this);
    const auto current = [this, self, reading] {
        return self && _chatEpoch == reading->epoch && _broadcastId == reading->broadcastId;
    };
    Log::i(kTag, QStringLiteral("chat falling back to polling"));
    std::chrono::milliseconds interval = _timings.chatPoll;
    int polls = 0;
    while (current()) {
        HttpFields query{{QStringLiteral("liveChatId"), liveChatId},
                         {QStringLiteral("part"), QStringLiteral("id,snippet,authorDetails")}};
        if (reading->pageToken)
            query.append({QStringLiteral("pageToken"), *reading->pageToken});
        // Counted even when the answer is then thrown away because the reading stopped.
        const Result<QJsonObject> answer = co_await _apiGet(QStringLiteral("liveChat/messages"), query);
        ++polls;
        if (!current())
            break;
        // Failures are told apart by text in the error detail; the four matched cases end polling,
        // any other error retries after chatLongestPoll.
        if (!answer) {
            const QString detail = answer.error().detail.value_or(QString());
            if (detail.contains(QLatin1String("liveChatEnded")))
                break;
            if (detail.contains(QLatin1String("liveChatDisabled"))) {
                _chatNotice(kCommentsOff);
                break;
            }
            if (detail.contains(QLatin1String("quotaExceeded")) || detail.contains(QLatin1String("dailyLimitExceeded"))) {
                _chatNotice(QStringLiteral("YouTube's daily limit for this app has been used up, so its comments have "
                                           "stopped. Your stream is fine."));
                break;
            }
            if (detail.contains(QLatin1String("forbidden"))) {
                _chatNotice(QStringLiteral("YouTube won't share this stream's comments with Beamup."));
                break;
            }
            interval = _timings.chatLongestPoll;
        } else {
            const YouTubeChatPage page = YouTubeChatPage::fromJson(*answer);
            takeToken(page.nextPageToken, reading->pageToken);
            _takeChatPage(page, *reading);
            // Each empty page doubles the wait, capped at chatLongestPoll; a page with items
            // resets it to chatPoll.
            interval = page.items.isEmpty() ? std::min(interval * 2, _timings.chatLongestPoll) : _timings.chatPoll;
            // YouTube's pollingInterval only ever lengthens the wait.
            if (page.pollingInterval && *page.pollingInterval > interval)
                interval = *page.pollingInterval;
        }
        co_await _clock.sleep(interval, this);
    }
    co_return polls;
}

} // namespace beamup
