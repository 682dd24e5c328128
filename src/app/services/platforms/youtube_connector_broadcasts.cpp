// YouTubeConnector: one broadcast of the app as a YouTube broadcast on the account's reusable
// live stream — begin, confirm, watch, recover, end.
#include "services/platforms/youtube_connector.h"

#include "core/detach.h"

#include "core/log.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "services/platforms/json_fields.h"
#include "services/store/secure_store.h"

#include <QJsonArray>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

namespace beamup {

namespace {

// Title by which `_ensureStream` recognises the reusable stream among the account's streams, and
// the title it gives a new one; a stream renamed on YouTube is no longer found and a new one is
// made.
const QString kStreamTitle = QStringLiteral("Beamup");
// Error returned when the connector is destroyed during a wait, or when the broadcast a step
// belongs to was ended or replaced meanwhile.
const QString kStopped = QStringLiteral("The YouTube broadcast was stopped.");
// Counted in UTF-16 code units, the unit of `QString::size`.
constexpr qsizetype kLongestTitle = 100;

bool isRtmpServer(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == u"rtmp" || url.scheme() == u"rtmps") && !url.host().isEmpty();
}

// Gives the text, or the placeholder when there is none; used to show an unknown state in the
// transition logs.
QString orDash(const std::optional<QString> &text, const QString &dash) { return text.value_or(dash); }

} // namespace

// A failed answer, a missing "items" (read as an empty array), an empty list or a first element
// that is not an object all give none.
std::optional<QJsonObject> YouTubeConnector::_firstItem(const Result<QJsonObject> &answer)
{
    if (!answer)
        return std::nullopt;
    const QJsonArray items = answer->value(QStringLiteral("items")).toArray();
    if (items.isEmpty() || !items.first().isObject())
        return std::nullopt;
    return items.first().toObject();
}

// A failed answer or one without "items" gives an empty array. Elements are copied as they are, so
// a list of 70 yields its first 50, non-objects included; callers turn each into an object, and a
// non-object becomes an empty one that fails their id checks.
QJsonArray YouTubeConnector::_listed(const Result<QJsonObject> &answer)
{
    if (!answer)
        return {};
    const QJsonArray items = answer->value(QStringLiteral("items")).toArray();
    QJsonArray listed;
    for (qsizetype i = 0; i < std::min(items.size(), kMostListed); ++i)
        listed.append(items.at(i));
    return listed;
}

// The stream name is checked first, so a stream without one gives none even when its servers are
// good. Of the two servers the first that is non-empty and passes `isRtmpServer` is joined with
// the name.
std::optional<QString> YouTubeConnector::_pushUrl(const QJsonObject &stream)
{
    const QJsonObject info = stream.value(QStringLiteral("cdn")).toObject().value(QStringLiteral("ingestionInfo")).toObject();
    const std::optional<QString> name = nonEmptyTextOf(info.value(QStringLiteral("streamName")));
    if (!name)
        return std::nullopt;
    // Only an RTMP or RTMPS server may become an output of the encoder; RTMPS first.
    for (const QString &key : {QStringLiteral("rtmpsIngestionAddress"), QStringLiteral("ingestionAddress")}) {
        const std::optional<QString> address = nonEmptyTextOf(info.value(key));
        if (address && isRtmpServer(*address))
            return CustomRtmpConnector::joinUrl(*address, *name);
    }
    return std::nullopt;
}

// Titles of 100 units or fewer come back untouched. For a longer one the grapheme finder is placed
// at 100; when that falls inside a character it moves back to the character's start, e.g. 99 ASCII
// letters then a surrogate pair (101 units) gives the 99 letters.
QString YouTubeConnector::_cutTitle(const QString &title)
{
    if (title.size() <= kLongestTitle)
        return title;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, title);
    characters.setPosition(kLongestTitle);
    if (!characters.isAtBoundary())
        characters.toPreviousBoundary();
    return title.left(characters.position());
}

// Steps run in this order: access token, ending earlier broadcasts on the saved stream, the
// stream's push address, a new bound broadcast. After every wait the connector may be gone, which
// gives `kStopped` rather than touching members.
QCoro::Task<Result<BroadcastStart>> YouTubeConnector::beginBroadcast(BroadcastInfo info)
{
    const QPointer<YouTubeConnector> self(this);
    const Result<void> access = co_await _ensureAccess();
    if (!self)
        co_return Err::of(kStopped);
    if (!access)
        co_return errorOf(access);
    // Its outcome is not examined: a failure to list or complete old broadcasts does not stop the
    // start.
    co_await _endLingeringBroadcasts();
    if (!self)
        co_return Err::of(kStopped);
    const Result<QString> pushUrl = co_await _ensureStream();
    if (!self)
        co_return Err::of(kStopped);
    if (!pushUrl)
        co_return errorOf(pushUrl);
    // Kept before creation so that `_recover` can make a replacement from the same title,
    // description and privacy.
    _broadcastInfo = info;
    const Result<QString> created = co_await _createBroadcast(info);
    if (!self)
        co_return Err::of(kStopped);
    if (!created)
        co_return errorOf(created);
    // Only now does the broadcast become current; `confirmLive`, the watcher and `_recover` all
    // compare against this id.
    _broadcastId = *created;

    BroadcastStart start;
    start.targets = {StreamTarget(id(), displayName(), *pushUrl, false)};
    co_return start;
}

// Without a saved stream there is nothing to match and it returns at once. It lists active
// broadcasts of every type, looks at the first 50, and completes each one bound to the saved
// stream; failed requests and refused completions are ignored.
QCoro::Task<> YouTubeConnector::_endLingeringBroadcasts()
{
    if (!_streamId)
        co_return;
    const QPointer<YouTubeConnector> self(this);
    // Copied before the first wait, so the comparison below uses the stream that was saved when
    // the call began.
    const QString streamId = *_streamId;
    const HttpFields query{{QStringLiteral("part"), QStringLiteral("id,contentDetails")},
                           {QStringLiteral("broadcastStatus"), QStringLiteral("active")},
                           {QStringLiteral("broadcastType"), QStringLiteral("all")}};
    const Result<QJsonObject> active = co_await _apiGet(QStringLiteral("liveBroadcasts"), query);
    if (!self || !active)
        co_return;
    for (const QJsonValue &item : _listed(active)) {
        const QJsonObject broadcast = item.toObject();
        const std::optional<QString> id = nonEmptyTextOf(broadcast.value(QStringLiteral("id")));
        const QJsonObject details = broadcast.value(QStringLiteral("contentDetails")).toObject();
        // An item without an id, or without a bound stream (none never equals a text), is skipped.
        if (!id || nonEmptyTextOf(details.value(QStringLiteral("boundStreamId"))) != streamId)
            continue;
        Log::w(kTag, QStringLiteral("ending lingering broadcast ") + *id);
        co_await _transition(*id, QStringLiteral("complete"));
        if (!self)
            co_return;
    }
}

// Three steps, each falling through to the next: the saved stream, fetched and accepted when it
// yields a push address; the first of the account's streams titled `kStreamTitle` with a push
// address; a new reusable stream. The id found or made is saved in memory and in the store.
QCoro::Task<Result<QString>> YouTubeConnector::_ensureStream()
{
    const QPointer<YouTubeConnector> self(this);
    if (_streamId) {
        const QString saved = *_streamId;
        const HttpFields query{{QStringLiteral("part"), QStringLiteral("cdn,status")}, {QStringLiteral("id"), saved}};
        const Result<QJsonObject> answer = co_await _apiGet(QStringLiteral("liveStreams"), query);
        if (!self)
            co_return Err::of(kStopped);
        const std::optional<QJsonObject> stream = _firstItem(answer);
        if (const std::optional<QString> pushUrl = stream ? _pushUrl(*stream) : std::nullopt)
            co_return *pushUrl;
        Log::w(kTag, QStringLiteral("saved stream ") + saved + QStringLiteral(" unusable; creating a new one"));
        // Forgotten in memory and in the store before the search, so a failure later on leaves no
        // unusable id behind.
        _streamId = std::nullopt;
        const ConnectorStore::Values values{{kStreamIdKey, std::nullopt}};
        co_await _store.put(values);
        if (!self)
            co_return Err::of(kStopped);
    }

    const HttpFields mine{{QStringLiteral("part"), QStringLiteral("snippet,cdn")},
                          {QStringLiteral("mine"), QStringLiteral("true")},
                          {QStringLiteral("maxResults"), QStringLiteral("50")}};
    // A failed listing is not returned: `_listed` gives no items and a new stream is created.
    const Result<QJsonObject> listed = co_await _apiGet(QStringLiteral("liveStreams"), mine);
    if (!self)
        co_return Err::of(kStopped);
    // With several matching streams the first in YouTube's order wins, and only the first 50
    // listed are examined.
    for (const QJsonValue &item : _listed(listed)) {
        const QJsonObject stream = item.toObject();
        const std::optional<QString> id = nonEmptyTextOf(stream.value(QStringLiteral("id")));
        const std::optional<QString> pushUrl = _pushUrl(stream);
        const QJsonObject snippet = stream.value(QStringLiteral("snippet")).toObject();
        if (!id || !pushUrl || nonEmptyTextOf(snippet.value(QStringLiteral("title"))) != kStreamTitle)
            continue;
        _streamId = id;
        Log::i(kTag, QStringLiteral("reusing stream key ") + *id);
        const ConnectorStore::Values values{{kStreamIdKey, *id}};
        co_await _store.put(values);
        co_return *pushUrl;
    }

    // Frame rate and resolution are left variable, so the encoder's settings need not match the
    // stream; the stream is reusable so its address and key serve every later broadcast.
    const QJsonObject body{
        {QStringLiteral("snippet"), QJsonObject{{QStringLiteral("title"), kStreamTitle}}},
        {QStringLiteral("cdn"), QJsonObject{{QStringLiteral("frameRate"), QStringLiteral("variable")},
                                            {QStringLiteral("ingestionType"), QStringLiteral("rtmp")},
                                            {QStringLiteral("resolution"), QStringLiteral("variable")}}},
        {QStringLiteral("contentDetails"), QJsonObject{{QStringLiteral("isReusable"), true}}},
    };
    const HttpFields part{{QStringLiteral("part"), QStringLiteral("snippet,cdn,contentDetails,status")}};
    const Result<QJsonObject> created = co_await _apiSend("POST", QStringLiteral("liveStreams"), part, body);
    if (!self)
        co_return Err::of(kStopped);
    if (!created)
        co_return errorOf(created);
    const std::optional<QString> id = nonEmptyTextOf(created->value(QStringLiteral("id")));
    const std::optional<QString> pushUrl = _pushUrl(*created);
    // Without both an id and a push address nothing is saved, and the next call searches again.
    if (!id || !pushUrl) {
        co_return Err::of(QStringLiteral("YouTube didn't provide a streaming address. Please try again."),
                          {.detail = QStringLiteral("liveStreams.insert returned no ingestionInfo")});
    }
    _streamId = id;
    const ConnectorStore::Values values{{kStreamIdKey, *id}};
    co_await _store.put(values);
    co_return *pushUrl;
}

// Needs `_streamId`, so it only works after `_ensureStream`. The broadcast is private for a
// private test, else public, scheduled for now in UTC, with YouTube's automatic start and stop on;
// `confirmLive` starts it by hand only when the automatic start stalls.
QCoro::Task<Result<QString>> YouTubeConnector::_createBroadcast(BroadcastInfo info)
{
    const QPointer<YouTubeConnector> self(this);
    if (!_streamId)
        co_return Err::of(QStringLiteral("The YouTube broadcast was not created."), {.detail = QStringLiteral("no stream")});
    // Copied before the waits, so the broadcast is bound to the stream that was current when it
    // was created.
    const QString streamId = *_streamId;
    const QString privacy = info.privateTest ? QStringLiteral("private") : QStringLiteral("public");
    const QJsonObject body{
        {QStringLiteral("snippet"),
         QJsonObject{{QStringLiteral("title"), _cutTitle(info.title)},
                     {QStringLiteral("description"), info.description},
                     {QStringLiteral("scheduledStartTime"), _clock.now().toUTC().toString(Qt::ISODateWithMs)}}},
        {QStringLiteral("status"),
         QJsonObject{{QStringLiteral("privacyStatus"), privacy}, {QStringLiteral("selfDeclaredMadeForKids"), false}}},
        {QStringLiteral("contentDetails"),
         QJsonObject{{QStringLiteral("enableAutoStart"), true},
                     {QStringLiteral("enableAutoStop"), true},
                     {QStringLiteral("monitorStream"), QJsonObject{{QStringLiteral("enableMonitorStream"), false}}},
                     {QStringLiteral("latencyPreference"), QStringLiteral("low")}}},
    };
    const HttpFields part{{QStringLiteral("part"), QStringLiteral("snippet,status,contentDetails")}};
    const Result<QJsonObject> created = co_await _apiSend("POST", QStringLiteral("liveBroadcasts"), part, body);
    if (!self)
        co_return Err::of(kStopped);
    if (!created)
        co_return errorOf(created);
    const std::optional<QString> id = nonEmptyTextOf(created->value(QStringLiteral("id")));
    if (!id) {
        co_return Err::of(QStringLiteral("YouTube wouldn't start the broadcast. Please try again."),
                          {.detail = QStringLiteral("liveBroadcasts.insert returned no id")});
    }

    // The bind is a second request; a broadcast created by the first call exists on the channel
    // until this succeeds or it is deleted below.
    const HttpFields bind{{QStringLiteral("id"), *id},
                          {QStringLiteral("streamId"), streamId},
                          {QStringLiteral("part"), QStringLiteral("id,contentDetails")}};
    const Result<QJsonObject> bound = co_await _apiSend("POST", QStringLiteral("liveBroadcasts/bind"), bind, std::nullopt);
    if (!self)
        co_return Err::of(kStopped);
    if (!bound) {
        // Never left scheduled on the channel.
        co_await _deleteBroadcast(*id);
        // The error keeps the bind's message and detail; a failure of the delete is not reported.
        co_return Err::of(bound.error().message, {.detail = bound.error().detail});
    }
    Log::i(kTag, QStringLiteral("broadcast ") + *id + QStringLiteral(" bound to stream ") + streamId + QStringLiteral(" (")
                     + privacy + u')');
    co_return *id;
}

// Asks YouTube to move the broadcast to `state`, e.g. "live" or "complete"; the answer is handed
// back unexamined and each caller decides what a refusal means.
QCoro::Task<Result<QJsonObject>> YouTubeConnector::_transition(QString id, QString state)
{
    const HttpFields query{{QStringLiteral("broadcastStatus"), state},
                           {QStringLiteral("id"), id},
                           {QStringLiteral("part"), QStringLiteral("status")}};
    co_return co_await _apiSend("POST", QStringLiteral("liveBroadcasts/transition"), query, std::nullopt);
}

// The answer is dropped, so a failed delete goes unnoticed by callers.
QCoro::Task<> YouTubeConnector::_deleteBroadcast(QString id)
{
    const HttpFields query{{QStringLiteral("id"), id}};
    co_await _apiSend("DELETE", QStringLiteral("liveBroadcasts"), query, std::nullopt);
}

// A failed request fills `failure` with its detail, else its message, when the caller passes one.
// A missing broadcast or status also gives none, so only `failure` tells a failed request from an
// unreadable answer.
QCoro::Task<std::optional<QString>> YouTubeConnector::_lifeCycle(QString id, QString *failure)
{
    const HttpFields query{{QStringLiteral("part"), QStringLiteral("status")}, {QStringLiteral("id"), id}};
    const Result<QJsonObject> answer = co_await _apiGet(QStringLiteral("liveBroadcasts"), query);
    if (!answer && failure)
        *failure = answer.error().detail.value_or(answer.error().message);
    const std::optional<QJsonObject> broadcast = _firstItem(answer);
    if (!broadcast)
        co_return std::nullopt;
    const QJsonObject status = broadcast->value(QStringLiteral("status")).toObject();
    co_return nonEmptyTextOf(status.value(QStringLiteral("lifeCycleStatus")));
}

// Polls on each pass, `confirmPause` apart: first the stream's status until it is "active", then
// the broadcast's life cycle. "live" starts the viewer watcher and the chat and succeeds;
// "complete" or "revoked" fails. With the defaults, ingest seen active at 10 s leads, once a
// waiting state has lasted more than 12 s (the pass near 24 s), to one manual start; no "live" by
// 90 s gives a timeout error.
QCoro::Task<Result<void>> YouTubeConnector::confirmLive()
{
    if (!_broadcastId || !_streamId)
        co_return Err::of(QStringLiteral("The YouTube broadcast was not created."));
    const QPointer<YouTubeConnector> self(this);
    const QString id = *_broadcastId;
    const QString streamId = *_streamId;
    // Measured on the clock's elapsed time; a pass can outlast `confirmPause` since each request
    // has its own limit.
    const auto deadline = _clock.elapsed() + _timings.confirmLimit;
    std::optional<std::chrono::milliseconds> ingestSince;
    std::optional<QString> lastIngest;
    std::optional<QString> lastState;
    bool startedByHand = false;
    const auto abandoned = [] {
        return Err::of(kStopped, {.detail = QStringLiteral("confirmLive abandoned: broadcast ended")});
    };

    for (;;) {
        if (_clock.elapsed() >= deadline) {
            // A broadcast ended during the last pause is reported as stopped rather than as a
            // timeout.
            if (_broadcastId != id)
                co_return Err::of(kStopped);
            const QString detail = QStringLiteral("confirmLive timed out (ingest active: %1)")
                                       .arg(ingestSince ? QStringLiteral("true") : QStringLiteral("false"));
            if (ingestSince) {
                co_return Err::of(QStringLiteral("YouTube is taking longer than usual to start. Your video is still being "
                                                 "sent — check YouTube Studio."),
                                  {.detail = detail});
            }
            co_return Err::of(QStringLiteral("YouTube hasn't started receiving your video yet. It's still being sent — "
                                             "check YouTube Studio."),
                              {.detail = detail});
        }
        // `endBroadcast` clears the id and `_recover` replaces it; either ends this call at its
        // next check.
        if (_broadcastId != id)
            co_return abandoned();

        // Once the ingest was seen active the stream is not asked again for the rest of the call.
        if (!ingestSince) {
            const HttpFields query{{QStringLiteral("part"), QStringLiteral("status")}, {QStringLiteral("id"), streamId}};
            const Result<QJsonObject> answer = co_await _apiGet(QStringLiteral("liveStreams"), query);
            if (!self || _broadcastId != id)
                co_return abandoned();
            const std::optional<QJsonObject> stream = _firstItem(answer);
            const std::optional<QString> ingest =
                stream ? nonEmptyTextOf(
                             stream->value(QStringLiteral("status")).toObject().value(QStringLiteral("streamStatus")))
                       : std::nullopt;
            // Logged only on a change, so the log holds one line per transition.
            if (ingest != lastIngest) {
                Log::i(kTag, QStringLiteral("ingest: ") + orDash(lastIngest, QStringLiteral("-")) + QStringLiteral(" -> ")
                                 + orDash(ingest, QStringLiteral("unknown")));
                lastIngest = ingest;
            }
            if (ingest == u"active") {
                ingestSince = _clock.elapsed();
                Log::i(kTag, QStringLiteral("ingest active"));
            }
        }

        if (ingestSince) {
            QString failure;
            const std::optional<QString> state = co_await _lifeCycle(id, &failure);
            if (!self || _broadcastId != id)
                co_return abandoned();
            if (state != lastState) {
                Log::i(kTag, QStringLiteral("broadcast: ") + orDash(lastState, QStringLiteral("-")) + QStringLiteral(" -> ")
                                 + orDash(state, QStringLiteral("unknown"))
                                 + (failure.isEmpty() ? QString() : QStringLiteral(" (") + failure + u')'));
                lastState = state;
            }
            if (state == u"live") {
                Log::i(kTag, QStringLiteral("broadcast is live"));
                _watch(id);
                _watchChat(id);
                co_return Ok();
            }
            if (state == u"complete" || state == u"revoked") {
                co_return Err::of(QStringLiteral("YouTube ended the broadcast unexpectedly."),
                                  {.detail = QStringLiteral("lifeCycleStatus=") + *state});
            }
            // Only these states count as waiting for the automatic start; others such as
            // "liveStarting" keep polling without a manual start.
            const bool waiting = state == u"ready" || state == u"testing" || state == u"created";
            // At most one manual start per call; a refused one is only logged and polling goes on
            // until the deadline.
            if (waiting && !startedByHand && _clock.elapsed() - *ingestSince > _timings.autoStartGrace) {
                Log::w(kTag, QStringLiteral("auto-start stalled in ") + *state + QStringLiteral("; transitioning"));
                startedByHand = true;
                const Result<QJsonObject> started = co_await _transition(id, QStringLiteral("live"));
                if (!self || _broadcastId != id)
                    co_return abandoned();
                if (!started)
                    Log::w(kTag, QStringLiteral("manual transition: ") + started.error().toString());
            }
        }

        // After the pause the connector may be gone, which the check below turns into an abandoned
        // result.
        co_await _clock.sleep(_timings.confirmPause, this);
        if (!self)
            co_return abandoned();
    }
}

// Returns at once; the loop ends by its own checks of the current broadcast.
void YouTubeConnector::_watch(QString id) { detach(_watchLoop(std::move(id)), kTag, QStringLiteral("viewer watch")); }

// Waits `firstViewerPoll`, then `viewerPoll` between polls, reading the video's live details and
// emitting the viewer count. The life cycle is read when the answer looks ended, and on every
// fourth poll (poll 3, 7, 11…): with the defaults about 95 s in, then every 120 s. "revoked" ends
// the loop with a notice; "complete" hands over to `_recover`, whose `confirmLive` starts a new
// watcher.
QCoro::Task<> YouTubeConnector::_watchLoop(QString id)
{
    const QPointer<YouTubeConnector> self(this);
    // Reads `_broadcastId` at each check, so ending or replacing the broadcast stops the loop at
    // its next step.
    const auto current = [&] { return self && _broadcastId == id; };
    for (int poll = 0;; ++poll) {
        co_await _clock.sleep(poll == 0 ? _timings.firstViewerPoll : _timings.viewerPoll, this);
        if (!current())
            co_return;
        const HttpFields query{{QStringLiteral("part"), QStringLiteral("liveStreamingDetails")}, {QStringLiteral("id"), id}};
        const Result<QJsonObject> answer = co_await _apiGet(QStringLiteral("videos"), query);
        if (!current())
            co_return;

        const std::optional<QJsonObject> video = _firstItem(answer);
        const QJsonValue detailsValue = video ? video->value(QStringLiteral("liveStreamingDetails")) : QJsonValue();
        const std::optional<QJsonObject> details =
            detailsValue.isObject() ? std::optional(detailsValue.toObject()) : std::nullopt;
        if (details && details->contains(QStringLiteral("concurrentViewers"))) {
            bool isNumber = false;
            // The count is read through its text, so 12 and "12" both give 12; text that is not a
            // number, a negative value or one above the int range is dropped, and a missing field
            // emits nothing.
            const qlonglong viewers = details->value(QStringLiteral("concurrentViewers")).toVariant().toString().toLongLong(&isNumber);
            if (isNumber && viewers >= 0 && viewers <= std::numeric_limits<int>::max())
                emit viewerCount(static_cast<int>(viewers));
        }

        const QJsonValue endTime = details ? details->value(QStringLiteral("actualEndTime")) : QJsonValue();
        // A successful answer without live details (such as no item) or with a non-null end time
        // looks ended; a failed request never does.
        const bool looksEnded = answer && (!details || !(endTime.isUndefined() || endTime.isNull()));
        // Skips the life-cycle read unless the broadcast looks ended or this is every fourth poll.
        if (!looksEnded && poll % 4 != 3)
            continue;
        const std::optional<QString> state = co_await _lifeCycle(id);
        if (!current())
            co_return;
        if (state == u"revoked") {
            Log::w(kTag, QStringLiteral("broadcast ") + id + QStringLiteral(" was revoked by YouTube"));
            _notice(LiveNoticeKind::attention, QStringLiteral("YouTube took this broadcast down. Check YouTube Studio."));
            co_return;
        }
        if (state == u"complete") {
            Log::w(kTag, QStringLiteral("YouTube ended broadcast ") + id
                             + QStringLiteral(" by itself while video is still being sent; starting another"));
            _notice(LiveNoticeKind::recovering, QStringLiteral("YouTube ended this broadcast on its own. Starting a new one…"));
            co_await _recover();
            co_return;
        }
    }
}

// Remembers the end count first: if `endBroadcast` ran while the replacement was made, the
// replacement is deleted and not kept. Otherwise it becomes the current broadcast, which stops
// loops of the old id, and `confirmLive` waits for it to go live; the user hears of success or
// failure through a notice.
QCoro::Task<> YouTubeConnector::_recover()
{
    const QPointer<YouTubeConnector> self(this);
    const quint64 epoch = _endEpoch;
    // Without kept details this error stands as the result, so the notice below explains the
    // failure.
    Result<QString> created = Err::of(QStringLiteral("The broadcast details were lost."));
    if (_broadcastInfo)
        created = co_await _createBroadcast(*_broadcastInfo);
    if (!self)
        co_return;
    if (_endEpoch != epoch) {
        // The user ended the broadcast meanwhile: the replacement is not kept.
        if (created)
            co_await _deleteBroadcast(*created);
        co_return;
    }
    if (!created) {
        Log::w(kTag, QStringLiteral("replacement broadcast: ") + created.error().detail.value_or(created.error().message));
        _notice(LiveNoticeKind::attention,
                QStringLiteral("YouTube ended this broadcast and a new one could not be started. ") + created.error().message);
        co_return;
    }
    // Set before `confirmLive`, which reads the current id and stream.
    _broadcastId = *created;
    const Result<void> live = co_await confirmLive();
    // A different id means the broadcast was ended or replaced meanwhile; no notice is sent for
    // this one.
    if (!self || _broadcastId != *created)
        co_return;
    if (!live) {
        _notice(LiveNoticeKind::attention, live.error().message);
        co_return;
    }
    Log::i(kTag, QStringLiteral("continuing on broadcast ") + *created);
    _notice(LiveNoticeKind::live);
}

void YouTubeConnector::_notice(LiveNoticeKind kind, QString message)
{
    // Notices from this connector carry no link and are not limited to any audience.
    emit liveNotice(LiveNotice{.kind = kind, .message = std::move(message), .link = std::nullopt, .onlyFor = std::nullopt});
}

// Raises the end count (dropping any replacement `_recover` is making), stops the chat and takes
// the id before its first wait. A state that is unreadable, "live" or "liveStarting" is completed,
// or deleted if completing fails; "complete" or "revoked" is left alone; any other state is
// deleted as never shown. A second call finds no id and returns.
QCoro::Task<> YouTubeConnector::endBroadcast()
{
    const QPointer<YouTubeConnector> self(this);
    ++_endEpoch;
    _stopChat();
    // Cleared before any request, so `confirmLive`, the watcher and `_recover` see the end even
    // while these requests are slow.
    const std::optional<QString> id = std::exchange(_broadcastId, std::nullopt);
    if (!id)
        co_return;
    const std::optional<QString> state = co_await _lifeCycle(*id);
    if (!self)
        co_return;
    // A state that couldn't be read may be "live": completing it first keeps YouTube's recording
    // of a broadcast that did go out.
    if (!state || state == u"live" || state == u"liveStarting") {
        const Result<QJsonObject> completed = co_await _transition(*id, QStringLiteral("complete"));
        if (!self)
            co_return;
        if (completed) {
            Log::i(kTag, QStringLiteral("completed broadcast ") + *id);
            co_return;
        }
        // A broadcast that can't be completed is removed rather than left on the channel.
        co_await _deleteBroadcast(*id);
        Log::i(kTag, QStringLiteral("could not complete ") + *id + QStringLiteral(" (") + state.value_or(QStringLiteral("null"))
                         + QStringLiteral("); deleted it"));
        co_return;
    }
    // Already finished by YouTube: nothing is sent.
    if (state == u"complete" || state == u"revoked")
        co_return;
    // Reached for states such as "created", "ready" or "testing": the broadcast never went out and
    // is removed.
    co_await _deleteBroadcast(*id);
    Log::i(kTag, QStringLiteral("deleted unused broadcast ") + *id + QStringLiteral(" (") + *state + u')');
}

} // namespace beamup
