#pragma once

#include "core/clock.h"
#include "platform/url_opener.h"
#include "services/net/http_client.h"
#include "services/platforms/connector_store.h"
#include "services/platforms/google_endpoints.h"
#include "services/platforms/platform_connector.h"
#include "services/platforms/youtube_chat.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <QSet>

#include <chrono>
#include <functional>

namespace beamup {

class LoopbackListener;
class SecureStore;

// The YouTube destination. It signs the user in to their Google account in the default browser
// (authorization code with PKCE, the browser coming back to a listener on 127.0.0.1), keeps the
// refresh token in the secure store and the access token in memory, refreshes it when it runs
// out or is refused, revokes it on sign-out, and sends every YouTube Data API request.
//
// Each broadcast of the app is one YouTube broadcast bound to the account's one reusable live
// stream (its ingest address and key stay the same from broadcast to broadcast): created and
// bound by `beginBroadcast`, confirmed live by `confirmLive` (started by hand when YouTube's
// automatic start stalls), watched for viewers and for YouTube ending or taking it down (a
// broadcast YouTube ended while video is still sent is replaced on the same stream), and
// completed or deleted by `endBroadcast`. Every loop of a broadcast belongs to its broadcast id
// and stops at its next step once that is no longer the current one.
//
// While a broadcast is live its chat is read from YouTube's streaming call (reopened where it
// stopped when it ends), or by polling the list of chat messages once the call is refused or keeps
// failing; each message is shown once. The chat never affects the broadcast.
class YouTubeConnector final : public PlatformConnector {
    Q_OBJECT

public:
    static inline const QString kTag = QStringLiteral("youtube");
    // What the app may do with the account: manage its YouTube broadcasts, over TLS only.
    static inline const QString kScope = QStringLiteral("https://www.googleapis.com/auth/youtube.force-ssl");

    // The waits of the connector, fixed for its life.
    struct Timings {
        // Pause between the polls of `confirmLive`.
        std::chrono::milliseconds confirmPause{2'000};
        // Limit of `confirmLive`.
        std::chrono::milliseconds confirmLimit{90'000};
        // How long after the ingest became active YouTube may take to start the broadcast by
        // itself before it is started by hand.
        std::chrono::milliseconds autoStartGrace{12'000};
        // The watcher's pause before its first poll of the viewers, and between later ones.
        std::chrono::milliseconds firstViewerPoll{5'000};
        std::chrono::milliseconds viewerPoll{30'000};
        // How long the browser has to come back from the sign-in page.
        std::chrono::milliseconds redirectLimit{300'000};
        // Limit of every token and Data API request.
        std::chrono::milliseconds requestLimit{30'000};
        // Limit of the revocation at sign-out, so that signing out never hangs.
        std::chrono::milliseconds revokeLimit{30'000};
        // The pause before the chat's streaming call is opened again grows from this base.
        std::chrono::milliseconds chatRetryBase{2'000};
        // A streaming call that lived less than this counts as failing.
        std::chrono::milliseconds chatShortLived{30'000};
        // Polling of the chat: after new messages, and at most while none come.
        std::chrono::milliseconds chatPoll{15'000};
        std::chrono::milliseconds chatLongestPoll{60'000};
        // The streaming call's limits: response headers, and silence before it is reopened.
        GrpcStreamCall::Limits chatCall;
    };

    struct Options {
        Clock *clock = &Clock::system();
        Timings timings;
        GoogleEndpoints endpoints;
        // Opens the chat's streaming call; YouTube's own (at `endpoints.chat`) when empty.
        YouTubeChatOpener chatOpener;
    };

    YouTubeConnector(UrlOpener openUrl, SecureStore &secureStore, Options options, QObject *parent = nullptr);
    YouTubeConnector(UrlOpener openUrl, SecureStore &secureStore) : YouTubeConnector(std::move(openUrl), secureStore, Options{}) {}

    [[nodiscard]] QString id() const override { return QStringLiteral("youtube"); }
    [[nodiscard]] QString kind() const override { return QStringLiteral("youtube"); }
    [[nodiscard]] QString displayName() const override { return QStringLiteral("YouTube"); }
    // The channel's title.
    [[nodiscard]] std::optional<QString> accountLabel() const override { return _channelTitle; }
    [[nodiscard]] std::optional<QString> attentionMessage() const override;
    // YouTube is configured in this installation.
    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] bool supportsPrivateTest() const override { return true; }
    [[nodiscard]] bool hasChat() const override { return true; }
    [[nodiscard]] bool hasViewers() const override { return true; }

    [[nodiscard]] QCoro::Task<Result<void>> connect() override;
    // Ends the wait for the browser; `connect` then fails as cancelled.
    void cancelConnect() override;
    QCoro::Task<> restore() override;
    QCoro::Task<> disconnect() override;
    [[nodiscard]] QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo info) override;
    [[nodiscard]] QCoro::Task<Result<void>> confirmLive() override;
    QCoro::Task<> endBroadcast() override;

    // The answers of the service as the connector reads them; pure, so tests give them tables.
    // The body a JSON object as it is; any other JSON value v as {"value": v}; anything else as
    // {"raw": text}.
    [[nodiscard]] static QJsonObject _decode(const HttpReply &reply);
    // When a token of this answer stops working: `now` plus its "expires_in" seconds, or one
    // hour when that is missing or absurd (not a number of seconds from 1 to a day).
    [[nodiscard]] static QDateTime _expiryFrom(const QJsonObject &answer, const QDateTime &now);
    // The error of a Data API answer with this status and decoded body, with the sentence for the
    // user; none when the body's error has a shape that can't be read.
    [[nodiscard]] static std::optional<AppError> _explain(int status, const QJsonObject &body);
    // The first element of the "items" list of a successful answer; none for anything else.
    [[nodiscard]] static std::optional<QJsonObject> _firstItem(const Result<QJsonObject> &answer);
    // The first `kMostListed` elements of the "items" list of a successful answer: a list holds
    // no more (the most a request may ask for); none for anything else.
    [[nodiscard]] static QJsonArray _listed(const Result<QJsonObject> &answer);
    static constexpr qsizetype kMostListed = 50;
    // The push address of a live stream: its RTMPS server (else its RTMP one), "/" and its stream
    // name; none without a name or without an rtmp:// or rtmps:// server with a host.
    [[nodiscard]] static std::optional<QString> _pushUrl(const QJsonObject &stream);
    // The broadcast title YouTube takes: at most 100 UTF-16 code units, cut before a character
    // (a surrogate pair, a combining sequence) that would not fit whole.
    [[nodiscard]] static QString _cutTitle(const QString &title);

private:
    using Params = QMap<QString, QString>;

    // Secure-store keys.
    static inline const QString kRefreshKey = QStringLiteral("youtube.refresh");
    static inline const QString kIssuedAtKey = QStringLiteral("youtube.issuedAt");
    static inline const QString kChannelKey = QStringLiteral("youtube.channel");
    static inline const QString kStreamIdKey = QStringLiteral("youtube.streamId");

    // `connect` from the random values to the read channel; the caller cleans up after it.
    [[nodiscard]] QCoro::Task<Result<void>> _signIn();
    [[nodiscard]] QCoro::Task<Result<void>> _ensureAccess();
    [[nodiscard]] QCoro::Task<Result<void>> _refresh();
    [[nodiscard]] QCoro::Task<Result<QJsonObject>> _tokenRequest(HttpFields fields);
    [[nodiscard]] QCoro::Task<Result<QJsonObject>> _apiSend(QByteArray method, QString path, HttpFields query,
                                                            std::optional<QJsonObject> body, bool retried = false);
    [[nodiscard]] QCoro::Task<Result<QJsonObject>> _apiGet(QString path, HttpFields query);
    // Stores a new sign-in: its refresh token and channel; the earlier account's stream is forgotten.
    [[nodiscard]] QCoro::Task<Result<void>> _keep(QString refreshToken, std::optional<QString> channel);
    // The title of the signed-in account's channel (none when it has none).
    [[nodiscard]] QCoro::Task<Result<std::optional<QString>>> _loadChannel();

    // Broadcasts.
    // Completes the broadcasts an earlier run left active on the saved stream.
    QCoro::Task<> _endLingeringBroadcasts();
    // The push address of the account's reusable stream: the saved one, else one titled "Beamup",
    // else a new one.
    [[nodiscard]] QCoro::Task<Result<QString>> _ensureStream();
    // Creates a broadcast and binds it to the stream; the id of the new broadcast. One that can't
    // be bound is deleted.
    [[nodiscard]] QCoro::Task<Result<QString>> _createBroadcast(BroadcastInfo info);
    [[nodiscard]] QCoro::Task<Result<QJsonObject>> _transition(QString id, QString state);
    QCoro::Task<> _deleteBroadcast(QString id);
    // The life-cycle state of a broadcast; none when it can't be read.
    [[nodiscard]] QCoro::Task<std::optional<QString>> _lifeCycle(QString id, QString *failure = nullptr);
    // Starts the watcher of a live broadcast and returns at once.
    void _watch(QString id);
    QCoro::Task<> _watchLoop(QString id);
    // Replaces a broadcast YouTube ended by itself while video is still being sent.
    QCoro::Task<> _recover();
    void _notice(LiveNoticeKind kind, QString message = {});

    // Chat.
    struct ChatReading;
    // Starts reading the chat of a live broadcast (stopping an earlier reading) and returns at once.
    void _watchChat(QString broadcastId);
    // Stops the reading of the chat: its open call is cancelled and its next check ends it.
    void _stopChat();
    QCoro::Task<> _readChat(QString broadcastId, quint64 epoch);
    // Reads the chat by polling from `reading`'s page token on; the number of polls made.
    QCoro::Task<int> _pollChat(QString liveChatId, std::shared_ptr<ChatReading> reading);
    // Shows the page's messages not shown before.
    void _takeChatPage(const YouTubeChatPage &page, ChatReading &reading);
    void _chatNotice(const QString &text);


    ConnectorStore _store;
    HttpClient *_http;
    UrlOpener _openUrl;
    Clock &_clock;
    Timings _timings;
    GoogleEndpoints _endpoints;
    std::optional<QString> _channelTitle;
    std::optional<QString> _refreshToken;
    std::optional<QString> _accessToken;
    std::optional<QDateTime> _accessExpiry;
    // The reusable live stream of the account.
    std::optional<QString> _streamId;
    // The YouTube broadcast of the running broadcast, and what it was made from.
    std::optional<QString> _broadcastId;
    std::optional<BroadcastInfo> _broadcastInfo;
    // Counts `endBroadcast` calls: a replacement made while one ran is not kept.
    quint64 _endEpoch = 0;
    YouTubeChatOpener _chatOpener;
    // Counts the starts and stops of chat readings: only the reading started last is current.
    quint64 _chatEpoch = 0;
    // Cancels the chat's open streaming call.
    std::function<void()> _chatStop;
    // Counts sign-ins and sign-outs: a token that arrives for an earlier one is dropped.
    quint64 _account = 0;
    // The listener waiting for the browser while `connect` runs.
    QPointer<LoopbackListener> _redirect;
};

} // namespace beamup
