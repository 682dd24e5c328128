#include "connector_waits.h"

#include "core/app_config.h"
#include "core/log.h"
#include "core/stored_time.h"
#include "services/net/http_client.h"
#include "services/overlay/weather_service.h"
#include "services/platforms/facebook_connector.h"
#include "services/platforms/twitch_connector.h"
#include "services/platforms/youtube_chat.h"
#include "services/platforms/youtube_connector.h"
#include "services/store/secure_store.h"

#include "chat_bytes.h"
#include "chat_grpc_peer.h"
#include "facebook_peer.h"
#include "fake_clock.h"
#include "json_of_size.h"
#include "loop_stall_watch.h"
#include "task_await.h"
#include "test_secure_store.h"
#include "twitch_peer.h"
#include "weather_peer.h"
#include "youtube_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <QCoroTask>

namespace beamup::bench {

namespace {

using namespace std::chrono_literals;
using test::LocalHttpResponse;

// The broadcast each connector begins before its long answer is served; only the title is set.
const BroadcastInfo kBroadcast{.title = QStringLiteral("Storm chase"), .description = {}, .privateTest = false};

// `head`, then `item(n)` for n = 0, 1, … joined by commas, then `tail`, as many items as fit in
// `size` bytes, blanks making up the rest: a JSON answer of that size.
QByteArray jsonList(QByteArrayView head, const std::function<QByteArray(int)> &item, QByteArrayView tail, qsizetype size)
{
    // Each item is built and measured before it is kept, so the list stops at the first item that
    // would leave no room for the tail.
    QByteArray answer = head.toByteArray();
    for (int n = 0;; ++n) {
        const QByteArray next = (n ? "," : "") + item(n);
        // For example, with head {"data":[ (9 bytes), Twitch's first item (41 bytes), tail ]} and
        // size 100: item 0 gives 9+41+2=52, so the answer grows to 50. Item 1 with its comma gives
        // 50+42+2=94, so it grows to 92. Item 2 would reach 136, so the loop stops and the answer
        // is 94 bytes, padded to 100.
        if (answer.size() + next.size() + tail.size() > size)
            break;
        answer += next;
    }
    return test::jsonOfSize(answer + tail.toByteArray(), size);
}

QByteArray number(int n) { return QByteArray::number(n); }

// Runs the event loop until `done`, at most `limit` of real time; the test clock stands still.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 20s)
{
    // The limit is measured on a real QElapsedTimer, because the fake clock only moves when a test
    // advances it.
    QElapsedTimer waited;
    waited.start();
    // Each turn processes events for at most 5 ms, so the condition is checked often.
    while (!done() && waited.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Checking `done` once more after the loop counts a completion that arrived during the last
    // turn.
    return done();
}

void require(bool ok, const char *what)
{
    // Ends the whole benchmark, so the figures of a run that did not take the full answer are
    // never printed.
    if (!ok)
        qFatal("connector waits: %s", what);
}

WindowWait weatherAlerts()
{
    // Distinct alerts as the service words them, fewer of them kept than the answer holds.
    static const QByteArray answer = jsonList(
        R"({"type":"FeatureCollection","features":[)",
        [](int n) {
            return R"({"properties":{"event":"Alert )" + number(n) + R"(","status":"Actual","areaDesc":"Zone )" + number(n)
                   + R"(","expires":"2099-05-06T21:45:00Z"}})";
        },
        "]}", WeatherService::kAnswerLimit);
    test::WeatherPeer peer;
    peer.answerAll(LocalHttpResponse::json(200, answer));
    // The weather connector runs on the system clock, not a fake one, so its time limit is real.
    HttpClient http(Clock::system(), WeatherService::kTimeLimit);
    WeatherService weather(http, Clock::system(), peer.baseUrl());
    test::LoopStallWatch stalls;
    const std::optional<QList<WeatherAlert>> alerts = QCoro::waitFor(weather.alerts(35.2226, -97.4395));
    // Exactly kMostAlerts alerts must come back, which shows the connector read the answer and
    // then kept only that many.
    require(alerts && alerts->size() == WeatherService::kMostAlerts, "weather alerts not read");
    return {stalls.longest(), stalls.longestHeld()};
}

WindowWait twitchStreams()
{
    static const QByteArray answer = jsonList(
        R"({"data":[)", [](int n) { return R"({"id":")" + number(n) + R"(","user_id":"1","viewer_count":)" + number(n) + "}"; },
        "]}", TwitchConnector::kAnswerLimit);
    QTemporaryDir folder;
    test::FakeClock clock;
    test::TwitchPeer peer;
    AppConfig::load({.builtIns = {{QStringLiteral("TWITCH_CLIENT_ID"), peer.options().clientId}}, .candidatePaths = {}});
    const std::unique_ptr<SecureStore> store = test::makeSecureStore(folder.path());
    const auto [access, refresh] = peer.issueTokens();
    QCoro::waitFor(store->write(TwitchConnector::kAccessKey, access));
    QCoro::waitFor(store->write(TwitchConnector::kRefreshKey, refresh));
    // The stored expiry lies two hours ahead of the fake clock, so the tokens written above are
    // still current at restore.
    QCoro::waitFor(store->write(TwitchConnector::kExpiresKey, storedTime(clock.now().addSecs(7200))));
    TwitchConnector twitch(*store, clock,
                           TwitchEndpoints{.oauth = peer.oauthUrl(), .helix = peer.helixUrl(), .web = peer.webUrl(),
                                           .ingest = QStringLiteral("rtmp://127.0.0.1:1935/app/")});
    test::runToEnd(clock, twitch.restore());
    require(bool(test::runToEnd(clock, twitch.beginBroadcast(kBroadcast))), "no Twitch broadcast");
    // Queued only after the broadcast began, so no request made while beginning takes the long
    // answer.
    peer.answerNext("/helix/streams", LocalHttpResponse::json(200, answer));
    test::LoopStallWatch stalls;
    require(bool(test::runToEnd(clock, twitch.confirmLive())), "Twitch not live");
    // The figures are taken before ending the broadcast, so tear-down is not counted.
    const WindowWait longest{stalls.longest(), stalls.longestHeld()};
    test::runToEnd(clock, twitch.endBroadcast());
    // Clears the loaded settings so the next connector loads its own from empty.
    AppConfig::resetForTests();
    return longest;
}

// A Facebook stand-in and a connector signed in from the store with the profile chosen.
struct FacebookRig {
    // The constructor body uses peer, folder and clock, which are built before it runs because
    // they are members.
    FacebookRig()
    {
        AppConfig::load({.builtIns = {{QStringLiteral("FACEBOOK_AUTOMATIC"), QStringLiteral("true")},
                                      {QStringLiteral("META_APP_ID"), peer.options().appId},
                                      {QStringLiteral("META_CLIENT_TOKEN"), peer.options().clientToken}},
                         .candidatePaths = {}});
        store = test::makeSecureStore(folder.path());
        QCoro::waitFor(store->write(FacebookConnector::kTokenKey, peer.issueToken()));
        // The profile is stored as the chosen destination, so restore signs in with it selected.
        QCoro::waitFor(store->write(FacebookConnector::kSelectedKey, FacebookConnector::kProfile));
        connector = std::make_unique<FacebookConnector>(*store, clock, FacebookEndpoints{.graph = peer.graphUrl(), .web = peer.webUrl()});
    }
    // Runs before the members are destroyed, so the settings are cleared while the connector still
    // exists.
    ~FacebookRig() { AppConfig::resetForTests(); }

    QTemporaryDir folder;
    test::FakeClock clock;
    test::FacebookPeer peer;
    std::unique_ptr<SecureStore> store;
    std::unique_ptr<FacebookConnector> connector;
};

WindowWait facebookComments()
{
    // The newest first, as Facebook orders them.
    static const QByteArray answer = jsonList(
        R"({"data":[)",
        [](int n) {
            return R"({"id":"c)" + number(n) + R"(","message":"Hail )" + number(n) + R"(","from":{"name":"Viewer )" + number(n)
                   + R"("},"created_time":"2026-05-04T21:00:00+0000"})";
        },
        "]}", FacebookConnector::kAnswerLimit);
    int comments = 0;
    FacebookRig f;
    test::runToEnd(f.clock, f.connector->restore());
    require(bool(test::runToEnd(f.clock, f.connector->beginBroadcast(kBroadcast))), "no Facebook broadcast");
    const QString video = f.peer.videos().first().id;
    // Marking the video live lets confirmLive succeed, which starts the comment reading served
    // below.
    f.peer.setStatus(video, QStringLiteral("LIVE"));
    f.peer.answerNext("GET", "/v26.0/" + video.toUtf8() + "/comments", LocalHttpResponse::json(200, answer));
    // Each comment handed on raises the count that the wait below checks.
    QObject::connect(f.connector.get(), &PlatformConnector::chatMessage, f.connector.get(), [&comments] { ++comments; });
    test::LoopStallWatch stalls;
    require(bool(test::runToEnd(f.clock, f.connector->confirmLive())), "Facebook not live");
    // The fake clock is advanced until exactly kCommentsAsked comments have been handed on,
    // failing after 3 s.
    require(f.clock.runUntil([&] { return comments == FacebookConnector::kCommentsAsked; }, 3s), "no comments");
    const WindowWait longest{stalls.longest(), stalls.longestHeld()};
    test::runToEnd(f.clock, f.connector->endBroadcast());
    return longest;
}

WindowWait facebookPages()
{
    static const QByteArray answer = jsonList(
        R"({"data":[)",
        [](int n) {
            return R"({"id":")" + number(1000 + n) + R"(","name":"Storm Page )" + number(n) + R"(","access_token":"page-token-)"
                   + number(n) + R"("})";
        },
        "]}", FacebookConnector::kAnswerLimit);
    FacebookRig f;
    // Queued before restore, because restore is the call that lists the Pages.
    f.peer.answerNext("GET", "/v26.0/me/accounts", LocalHttpResponse::json(200, answer));
    test::LoopStallWatch stalls;
    test::runToEnd(f.clock, f.connector->restore());
    // The options are the profile plus kPagesAnswered Pages, so a count of one more than that
    // shows the Pages were read and capped.
    require(f.connector->options().size() == 1 + FacebookConnector::kPagesAnswered, "Pages not read");
    return {stalls.longest(), stalls.longestHeld()};
}

// A chat page of the list: messages with distinct ids, texts and authors.
QByteArray chatItem(int n)
{
    return R"({"kind":"youtube#liveChatMessage","id":"m)" + number(n)
           + R"(","snippet":{"type":"textMessageEvent","publishedAt":"2026-05-04T21:00:00.5Z","displayMessage":"Hail )"
           + number(n) + R"("},"authorDetails":{"displayName":"Viewer )" + number(n) + R"("}})";
}

WindowWait youtubeBroadcasts()
{
    // Active broadcasts, none of them bound to the app's stream.
    static const QByteArray answer = jsonList(
        R"({"items":[)", [](int n) { return R"({"id":"b)" + number(n) + R"(","contentDetails":{"boundStreamId":"s)" + number(n) + R"("}})"; },
        "]}", YouTubeChatPage::kLongest);
    test::YouTubeFixture f;
    // A first broadcast is begun and ended, so that beginning again reads the list of active
    // broadcasts.
    const test::Begun first = f.begin(kBroadcast);
    test::await(first.youtube->endBroadcast(), test::kStoreWait);
    f.peer.answerNext(QStringLiteral("/youtube/v3/liveBroadcasts"), LocalHttpResponse::json(200, answer), "GET");
    test::LoopStallWatch stalls;
    // Only this second begin is watched; it takes the long list, none of whose entries is bound to
    // the app's stream.
    require(bool(test::await(first.youtube->beginBroadcast(kBroadcast), test::kStoreWait)), "no second YouTube broadcast");
    return {stalls.longest(), stalls.longestHeld()};
}

WindowWait youtubeChatList()
{
    // Each message gets a distinct id, text and author, so none is dropped as a repeat.
    static const QByteArray answer = jsonList(R"({"pollingIntervalMillis":5000,"items":[)", chatItem, "]}", YouTubeChatPage::kLongest);
    int messages = 0;
    test::YouTubeFixture f;
    // The streaming call refused: the chat is listed at once.
    f.chat.script({test::FakeChatService::Call{.pages = {}, .lifetime = 0ms, .end = GrpcStatus{GrpcStatus::permissionDenied, {}}}});
    const test::Begun begun = f.begin(kBroadcast);
    f.peer.answerNext(QStringLiteral("/youtube/v3/liveChat/messages"), LocalHttpResponse::json(200, answer));
    // Each message handed on raises the count that the wait below checks.
    QObject::connect(begun.youtube.get(), &PlatformConnector::chatMessage, begun.youtube.get(), [&messages] { ++messages; });
    test::LoopStallWatch stalls;
    f.confirm(begun);
    // The fake clock moves until exactly kMostItems messages are handed on, at most 10 s.
    require(f.clock.runUntil([&] { return messages == YouTubeChatPage::kMostItems; }, 10s), "chat not listed");
    return {stalls.longest(), stalls.longestHeld()};
}

WindowWait youtubeChatStream()
{
    // Each pass encodes one message as a page of its own and appends it whole; the bytes are
    // returned before the first page that would pass kLongest.
    static const QByteArray page = [] {
        QByteArray bytes;
        for (int n = 0;; ++n) {
            const QByteArray next = test::ChatBytes::page({test::ChatBytes::message(
                QStringLiteral("m%1").arg(n), 1, QStringLiteral("Hail %1").arg(n), QStringLiteral("Viewer %1").arg(n),
                QStringLiteral("2026-05-04T21:00:00.5Z"))});
            if (bytes.size() + next.size() > YouTubeChatPage::kLongest)
                return bytes;
            bytes += next;
        }
    }();
    test::ChatGrpcPeer grpc;
    // Every call ("*") is answered with the built page and then hold().
    require(grpc.start({.token = {}, .calls = {{QStringLiteral("*"), QJsonArray{QJsonArray{test::ChatGrpcPeer::page(page),
                                                                                           test::ChatGrpcPeer::hold()}}}}}),
            "no gRPC stand-in");
    int messages = 0;
    test::YouTubeFixture f;
    f.chatOpener = youTubeChatOpener(grpc.url(), f.clock);
    const test::Begun begun = f.begin(kBroadcast);
    QObject::connect(begun.youtube.get(), &PlatformConnector::chatMessage, begun.youtube.get(), [&messages] { ++messages; });
    test::LoopStallWatch stalls;
    f.confirm(begun);
    // The real-time waitUntil is used here instead of the fake clock's runUntil.
    require(waitUntil([&] { return messages == YouTubeChatPage::kMostItems; }), "chat not streamed");
    const WindowWait longest{stalls.longest(), stalls.longestHeld()};
    test::await(begun.youtube->endBroadcast(), test::kStoreWait);
    return longest;
}

} // namespace

QList<ConnectorWait> connectorWaits()
{
    // The connectors' lines go to the log's ring only.
    Log::resetForTests({}, true);
    // Each entry pairs the label printed before the figures with the function that measures it;
    // main calls each function once per run.
    return {{"weather: 1 MiB alerts answer of distinct alerts", weatherAlerts},
            {"Twitch: 64 KiB streams answer of distinct streams", twitchStreams},
            {"Facebook: 3 MiB comments answer of distinct comments", facebookComments},
            {"Facebook: 3 MiB Pages answer of distinct Pages", facebookPages},
            {"YouTube: 2 MiB active broadcasts answer", youtubeBroadcasts},
            {"YouTube: 2 MiB chat list page of distinct messages", youtubeChatList},
            {"YouTube: 2 MiB chat page from the streaming call", youtubeChatStream}};
}

} // namespace beamup::bench
