// YouTube broadcasts against the stand-in's model of live streams and broadcasts, in virtual
// time: the reusable stream, creating and binding, confirming live, the watcher with its
// recovery, and ending by state.
#include "services/platforms/youtube_connector.h"

#include "core/app_config.h"
#include "core/log.h"

#include "local_http_server.h"
#include "task_await.h"
#include "youtube_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

using test::GooglePeer;
using test::LocalHttpRequest;
using test::LocalHttpResponse;
using Fixture = test::YouTubeFixture;
using Text = std::optional<QString>;
// Sets up the stand-in (and the store) before or after the broadcast was created.
using Setup = std::function<void(Fixture &, const QString &broadcastId)>;

// Registers Setup as a metatype so QTest::addColumn<Setup> and QFETCH can carry these lambdas as
// row data.
Q_DECLARE_METATYPE(Setup)

namespace {

// The default broadcast title. The rows in broadcastBody and youTubeEndsIt compare the title sent
// to YouTube against it.
const QString kTitle = QStringLiteral("Supercell over the plains");
// These paths are compared with the paths f.peer records, so each must match the connector's
// request path exactly. One path serves both a GET (list) and a POST (insert), which is why
// requests() also filters by method.
const QString kStreams = QStringLiteral("/youtube/v3/liveStreams");
const QString kBroadcasts = QStringLiteral("/youtube/v3/liveBroadcasts");
const QString kBind = QStringLiteral("/youtube/v3/liveBroadcasts/bind");
const QString kTransition = QStringLiteral("/youtube/v3/liveBroadcasts/transition");
const QString kVideos = QStringLiteral("/youtube/v3/videos");

// These are the user-facing sentences the connector returns. The tests compare them with
// error().message verbatim, so any change in wording on either side fails the matching rows.
const QString kSignInAgain = QStringLiteral("YouTube needs you to sign in again.");
const QString kNoInternet = QStringLiteral("Couldn't reach YouTube. Check your internet and try again.");
const QString kNotStarted = QStringLiteral("YouTube wouldn't start the broadcast. Please try again.");
const QString kNoAddress = QStringLiteral("YouTube didn't provide a streaming address. Please try again.");
const QString kQuota = QStringLiteral("YouTube's daily limit for this app has been used up. It resets overnight.");
const QString kStopped = QStringLiteral("The YouTube broadcast was stopped.");

// With the defaults this gives a public broadcast with an empty description. The broadcastBody
// rows expect "public" unless privateTest is set.
BroadcastInfo info(const QString &title = kTitle, bool privateTest = false)
{
    return BroadcastInfo{.title = title, .description = QString(), .privateTest = privateTest};
}

// A nullopt address means the stream has no ingest of that kind. streamName is the key that the
// push URL ends with, after a single '/'.
GooglePeer::LiveStream liveStream(const QString &id, const QString &title, const QString &name, Text rtmp, Text rtmps)
{
    return GooglePeer::LiveStream{.id = id, .title = title, .streamName = name, .ingestionAddress = std::move(rtmp),
                                  .rtmpsIngestionAddress = std::move(rtmps)};
}

// A connector signed in and restored, its stream "s-saved" kept from an earlier run.
std::unique_ptr<YouTubeConnector> restoredOnSavedStream(Fixture &f)
{
    // Signing in comes first because a sign-in forgets the stream. The stream and its saved id are
    // added afterwards, and a fresh connector is made so that restore() reads youtube.streamId
    // from the store. The saved stream has only an RTMPS address.
    std::unique_ptr<YouTubeConnector> youtube = f.signedIn();
    f.peer.addStream(liveStream("s-saved", "Beamup", "saved-key", std::nullopt, "rtmps://127.0.0.1:1/live2"));
    f.put(QStringLiteral("youtube.streamId"), QStringLiteral("s-saved"));
    youtube = f.make();
    test::await(youtube->restore(), test::kStoreWait);
    return youtube;
}

// A 403 whose reason is quotaExceeded. Every row that uses it expects kQuota, or a sentence ending
// in kQuota, as the user-facing text.
LocalHttpResponse quota() { return GooglePeer::apiError(403, QStringLiteral("quotaExceeded"), QStringLiteral("quota")); }

// The requests of one method to a path, with their query.
QList<LocalHttpRequest> requests(const Fixture &f, const QString &path, const QByteArray &method)
{
    // The requests are filtered by method because one path carries both list reads (GET) and
    // inserts (POST). Counting the two together would skew the expected numbers.
    QList<LocalHttpRequest> found;
    for (const LocalHttpRequest &request : f.peer.requestsTo(path)) {
        if (request.method == method)
            found.append(request);
    }
    return found;
}

// Returns the value of the first query pair whose key matches. It returns an empty QString when
// the key is absent, so an absent parameter and an empty one look the same here.
QString param(const LocalHttpRequest &request, const QString &name)
{
    for (const auto &[key, value] : request.query()) {
        if (key == name)
            return value;
    }
    return {};
}

using test::Begun;

Begun begin(Fixture &f, const BroadcastInfo &broadcast = info()) { return f.begin(broadcast); }

// Runs the clock until the task is done, at most `limit`.
template <typename T>
void runUntil(Fixture &f, const test::Started<T> &task, std::chrono::milliseconds limit = 120s)
{
    // The check comes before each 1 s step, so with the 120 s default at most 120 steps run. A
    // task that never finishes just leaves done() false, and the callers check that afterwards.
    for (std::chrono::milliseconds ran{0}; !task.done() && ran < limit; ran += 1s)
        f.run(1s);
}

// Begun and confirmed live; the watcher runs.
Begun live(Fixture &f, const BroadcastInfo &broadcast = info())
{
    // Uses the fixture's confirm, so the broadcast is live and its watcher is polling from here
    // on. The tests that build on this start their poll timing from this point.
    Begun begun = f.begin(broadcast);
    f.confirm(begun);
    return begun;
}

QStringList messages(const QList<LiveNotice> &notices)
{
    QStringList out;
    for (const LiveNotice &notice : notices) {
        // Any kind other than live or recovering is labelled "attention". The ": message" part is
        // added only when the message is non-empty, so a live notice with no text reads just
        // "live", as the youTubeEndsIt rows expect.
        const char *kind = notice.kind == LiveNoticeKind::live ? "live" : notice.kind == LiveNoticeKind::recovering ? "recovering" : "attention";
        // For example, a recovering notice with the text "Starting a new one…" becomes
        // "recovering: Starting a new one…".
        out.append(QString::fromLatin1(kind) + (notice.message.isEmpty() ? QString() : QStringLiteral(": ") + notice.message));
    }
    return out;
}

} // namespace

class TestYouTubeBroadcast : public QObject {
    Q_OBJECT

private slots:
    // Resets AppConfig after each test so that a stream id or other value stored by one test
    // cannot be restored by the next.
    void cleanup() { AppConfig::resetForTests(); }

    // The account's one reusable stream: the saved one, else one titled "Beamup" with a usable
    // ingest, else a new one; its push address prefers RTMPS and never doubles the "/".
    void stream_data()
    {
        // setup runs before the connector is restored. A nullopt pushUrl means a new stream must
        // be created and the URL is built from it. A nullopt storedId means the created stream's
        // id is expected. listed says whether a stream list read (GET) must happen.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Text>("pushUrl");
        QTest::addColumn<Text>("storedId");
        QTest::addColumn<bool>("listed");

        // An empty Text marks the rows where the stream is created, both for the push URL and for
        // the stored id.
        const Text created;
        QTest::newRow("first broadcast: a new stream") << Setup([](Fixture &, const QString &) {}) << created << created << true;
        QTest::newRow("the saved stream") << Setup([](Fixture &f, const QString &) {
            f.peer.addStream(liveStream("s-saved", "Beamup", "saved-key", "rtmp://127.0.0.1:1/live2", "rtmps://127.0.0.1:1/live2"));
            f.put(QStringLiteral("youtube.streamId"), QStringLiteral("s-saved"));
        }) << Text("rtmps://127.0.0.1:1/live2/saved-key") << Text("s-saved") << false;
        QTest::newRow("saved stream gone, one titled Beamup found") << Setup([](Fixture &f, const QString &) {
            // The saved id "s-gone" matches no stream on the peer, so the title search finds
            // s-found. Its RTMP address already ends in "/", and the expected URL shows that no
            // second slash is added.
            f.peer.addStream(liveStream("s-found", "Beamup", "found-key", "rtmp://127.0.0.1:1/live2/", std::nullopt));
            f.put(QStringLiteral("youtube.streamId"), QStringLiteral("s-gone"));
        }) << Text("rtmp://127.0.0.1:1/live2/found-key") << Text("s-found") << true;
        QTest::newRow("the search skips what can't be used") << Setup([](Fixture &f, const QString &) {
            // s-other fails on its title, and s-bare has no address of either kind. s-beamup's
            // RTMPS value is a file URL, so its RTMP address is used instead.
            f.peer.addStream(liveStream("s-other", "Other", "k1", std::nullopt, "rtmps://127.0.0.1:1/live2"));
            f.peer.addStream(liveStream("s-bare", "Beamup", "k2", std::nullopt, std::nullopt));
            f.peer.addStream(liveStream("s-beamup", "Beamup", "k3", "rtmp://127.0.0.1:1/live2", "file:///etc/passwd"));
        }) << Text("rtmp://127.0.0.1:1/live2/k3") << Text("s-beamup") << true;
        QTest::newRow("saved stream without an ingest") << Setup([](Fixture &f, const QString &) {
            // The saved stream's only address is an srt one, which is not usable. No other stream
            // titled Beamup exists, so a new stream is created and its id replaces the saved one.
            f.peer.addStream(liveStream("s-saved", "Beamup", "saved-key", std::nullopt, "srt://127.0.0.1:1"));
            f.put(QStringLiteral("youtube.streamId"), QStringLiteral("s-saved"));
        }) << created << created << true;
    }
    void stream()
    {
        QFETCH(Setup, setup);
        QFETCH(Text, pushUrl);
        QFETCH(Text, storedId);
        QFETCH(bool, listed);

        Fixture f;
        auto youtube = f.signedIn();
        // No broadcast exists yet, so the broadcast id passed to setup is empty.
        setup(f, {});
        // A sign-in forgets the stream; this one is restored from the store, as at a start.
        youtube = f.make();
        test::await(youtube->restore(), test::kStoreWait);
        // Taken after restore and before beginBroadcast, so that creation shows as exactly one
        // extra stream.
        const int streamsBefore = f.peer.streams().size();

        const Result<BroadcastStart> start = test::await(youtube->beginBroadcast(info()), test::kStoreWait);
        QVERIFY2(start, qPrintable(start ? QString() : start.error().toString()));
        // A row without an expected URL is a row where the connector has to create the stream.
        const bool creates = !pushUrl;
        QCOMPARE(f.peer.streams().size(), streamsBefore + (creates ? 1 : 0));
        // Picks the stream the broadcast should use: the one with the expected stored id, or else
        // the last stream, which is the one just created. For "the saved stream" row this yields
        // s-saved.
        const GooglePeer::LiveStream &used = [&]() -> const GooglePeer::LiveStream & {
            for (const auto &s : f.peer.streams()) {
                if (s.id == storedId.value_or(f.peer.streams().last().id))
                    return s;
            }
            return f.peer.streams().last();
        }();
        // A stream of the test's own may have no RTMPS address: it is read only for a created one.
        const QString expectedUrl = pushUrl ? *pushUrl : *used.rtmpsIngestionAddress + u'/' + used.streamName;
        QCOMPARE(f.stored(QStringLiteral("youtube.streamId")), storedId.value_or(used.id));
        // In the saved-stream row, one GET (the read by id) is allowed, so one is subtracted and
        // no GET may remain. In every other row at least one GET is required. For example, the
        // saved row with a single GET gives 1 - 1 > 0, which is false, matching listed ||
        // !pushUrl, which is also false.
        QCOMPARE(requests(f, kStreams, "GET").size() - (pushUrl && !listed ? 1 : 0) > 0, listed || !pushUrl);

        QCOMPARE(start->targets.size(), 1);
        const StreamTarget &target = start->targets.first();
        QCOMPARE(target.platformId, QStringLiteral("youtube"));
        QCOMPARE(target.label, QStringLiteral("YouTube"));
        QCOMPARE(target.url, expectedUrl);
        // A YouTube target is always expected to be landscape here (upright is false).
        QVERIFY(!target.upright);
        QVERIFY(start->notes.isEmpty());
        QVERIFY(start->openAfterStart.isEmpty());
        QCOMPARE(start->waitingMessage, std::nullopt);
        QCOMPARE(start->link, std::nullopt);

        // The broadcast is bound to that stream, and the stream key never reaches the log.
        QCOMPARE(f.peer.broadcasts().size(), 1);
        QCOMPARE(f.peer.broadcasts().first().boundStreamId, used.id);
        QCOMPARE(f.peer.broadcasts().first().lifeCycleStatus, QStringLiteral("ready"));
        // The stream key (streamName) must never appear in the log dump, whichever way the stream
        // was chosen.
        QVERIFY(!Log::dump().contains(used.streamName));
        if (creates) {
            const LocalHttpRequest insert = requests(f, kStreams, "POST").first();
            // The created stream asks for all four parts, and its body has the title Beamup,
            // variable rate and resolution, RTMP ingestion and isReusable. This is the stream
            // later runs find by title and reuse.
            QCOMPARE(param(insert, QStringLiteral("part")), QStringLiteral("snippet,cdn,contentDetails,status"));
            QCOMPARE(QJsonDocument::fromJson(insert.body).object(),
                     QJsonDocument::fromJson(R"({"snippet":{"title":"Beamup"},"cdn":{"frameRate":"variable",)"
                                             R"("ingestionType":"rtmp","resolution":"variable"},)"
                                             R"("contentDetails":{"isReusable":true}})").object());
        }
    }

    // What the broadcast is created with: the title cut to what YouTube takes, the privacy of a
    // test run, a start time in UTC, the automatic start and stop; then it is bound.
    void broadcastBody_data()
    {
        // sentTitle is the title the broadcast body must carry after cutting, and privacy is the
        // privacyStatus value expected for the privateTest flag.
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("privateTest");
        QTest::addColumn<QString>("sentTitle");
        QTest::addColumn<QString>("privacy");

        QTest::newRow("public") << kTitle << false << kTitle << "public";
        QTest::newRow("private test run") << kTitle << true << kTitle << "private";
        // 101 ASCII characters are 101 UTF-16 units, so the cut keeps the first 100.
        QTest::newRow("101 characters") << QString(101, u'a') << false << QString(100, u'a') << "public";
        // 99 units plus an emoji (a surrogate pair, 2 units) make 101. Cutting at 100 would split
        // the pair, so the whole emoji goes and 99 'a's are sent.
        QTest::newRow("an emoji across the cut") << QString(99, u'a') + QStringLiteral("\U0001F32A") << false << QString(99, u'a')
                                                << "public";
    }
    void broadcastBody()
    {
        QFETCH(QString, title);
        QFETCH(bool, privateTest);
        QFETCH(QString, sentTitle);
        QFETCH(QString, privacy);

        Fixture f;
        const Begun begun = begin(f, info(title, privateTest));
        const QJsonObject body = f.peer.broadcasts().first().body;
        const QJsonObject snippet = body.value(QStringLiteral("snippet")).toObject();
        QCOMPARE(snippet.value(QStringLiteral("title")).toString(), sentTitle);
        QCOMPARE(snippet.value(QStringLiteral("description")).toString(), QString());
        // The start time is the fixture's virtual clock, converted to UTC and formatted as ISO
        // with milliseconds. Because it is UTC, it must end in 'Z'.
        QCOMPARE(snippet.value(QStringLiteral("scheduledStartTime")).toString(),
                 f.clock.now().toUTC().toString(Qt::ISODateWithMs));
        QVERIFY(snippet.value(QStringLiteral("scheduledStartTime")).toString().endsWith(u'Z'));
        // selfDeclaredMadeForKids is always sent as false, and only privacyStatus changes with the
        // row.
        QCOMPARE(body.value(QStringLiteral("status")).toObject(),
                 (QJsonObject{{"privacyStatus", privacy}, {"selfDeclaredMadeForKids", false}}));
        // Auto start and stop are on, which is why confirm only needs a manual transition when the
        // auto start stalls.
        QCOMPARE(body.value(QStringLiteral("contentDetails")).toObject(),
                 (QJsonObject{{"enableAutoStart", true},
                              {"enableAutoStop", true},
                              {"monitorStream", QJsonObject{{"enableMonitorStream", false}}},
                              {"latencyPreference", "low"}}));
        // The bind must name the new broadcast by id and ask for id,contentDetails.
        const LocalHttpRequest bind = f.peer.requestsTo(kBind).first();
        QCOMPARE(param(bind, QStringLiteral("id")), begun.id);
        QCOMPARE(param(bind, QStringLiteral("part")), QStringLiteral("id,contentDetails"));
        // The log names the broadcast, the stored stream id and the privacy. For a public run that
        // reads "broadcast <id> bound to stream <streamId> (public)".
        QVERIFY(Log::dump().contains(QStringLiteral("broadcast ") + begun.id + QStringLiteral(" bound to stream ")
                                     + *f.stored(QStringLiteral("youtube.streamId")) + QStringLiteral(" (") + privacy + u')'));
    }

    // A title YouTube takes: at most 100 UTF-16 code units, never cut inside a character.
    void cutTitle_data()
    {
        // cut is the title _cutTitle must return: at most 100 UTF-16 units, with no character
        // split.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("cut");

        const QString a99(99, u'a');
        // Exactly 100 units fits, so the title is left unchanged.
        QTest::newRow("100") << QString(100, u'a') << QString(100, u'a');
        QTest::newRow("101") << QString(101, u'a') << QString(100, u'a');
        // 98 + 2 (emoji) = 100 units and the trailing 'b' makes 101. The emoji ends exactly at
        // 100, so it is kept and only the 'b' is cut.
        QTest::newRow("emoji ending at 100") << QString(98, u'a') + QStringLiteral("\U0001F32A") + u'b'
                                             << QString(98, u'a') + QStringLiteral("\U0001F32A");
        QTest::newRow("emoji across 100") << a99 + QStringLiteral("\U0001F32A") << a99;
        // 'e' plus a combining acute accent sit at units 100 and 101. Keeping the bare 'e' would
        // change the character, so both are dropped, leaving 99.
        QTest::newRow("combining accent across 100") << a99 + QStringLiteral("e\u0301") << a99;
        // A flag is two regional indicators of 2 units each, 4 units in all, so 98 + 4 = 102. The
        // whole flag goes, not just its second half, leaving 98.
        QTest::newRow("flag across 100") << QString(98, u'a') + QStringLiteral("\U0001F1FA\U0001F1F8") << QString(98, u'a');
        QTest::newRow("short") << QStringLiteral("Tornado \U0001F32A") << QStringLiteral("Tornado \U0001F32A");
    }
    void cutTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, cut);
        // _cutTitle is static, so it is tested without a connector or fixture.
        QCOMPARE(YouTubeConnector::_cutTitle(title), cut);
    }

    // Broadcasts an earlier run left active on the saved stream are completed first; others stay.
    void lingeringBroadcasts()
    {
        Fixture f;
        const std::unique_ptr<YouTubeConnector> youtube = restoredOnSavedStream(f);
        // A broadcast still live on the saved stream, as if an earlier run had left it active.
        GooglePeer::LiveBroadcast old;
        old.id = QStringLiteral("bc-old");
        old.boundStreamId = QStringLiteral("s-saved");
        old.lifeCycleStatus = QStringLiteral("live");
        f.peer.addBroadcast(old);
        // A copy of the same broadcast bound to another stream. Only broadcasts on the saved
        // stream count as lingering.
        GooglePeer::LiveBroadcast elsewhere = old;
        elsewhere.id = QStringLiteral("bc-elsewhere");
        elsewhere.boundStreamId = QStringLiteral("s-other");
        f.peer.addBroadcast(elsewhere);

        QVERIFY(test::await(youtube->beginBroadcast(info()), test::kStoreWait));
        // Exactly one transition is expected: bc-old to complete. bc-elsewhere stays live.
        QCOMPARE(f.peer.transitions(), QStringList{"bc-old complete"});
        QCOMPARE(f.peer.broadcast(QStringLiteral("bc-elsewhere"))->lifeCycleStatus, QStringLiteral("live"));
        QVERIFY(Log::dump().contains(QStringLiteral("ending lingering broadcast bc-old")));
    }

    // A list of active broadcasts longer than a list of YouTube's is read no further: only the
    // first of them are completed.
    void aListReadNoFurtherThanYouTubesLongest()
    {
        Fixture f;
        const std::unique_ptr<YouTubeConnector> youtube = restoredOnSavedStream(f);
        QStringList completed;
        // Adds kMostListed + 10 live broadcasts on the saved stream. Only the first kMostListed of
        // them, in insertion order, are expected to be completed.
        for (int i = 0; i < YouTubeConnector::kMostListed + 10; ++i) {
            GooglePeer::LiveBroadcast old;
            old.id = QStringLiteral("bc-%1").arg(i);
            old.boundStreamId = QStringLiteral("s-saved");
            old.lifeCycleStatus = QStringLiteral("live");
            f.peer.addBroadcast(old);
            if (i < YouTubeConnector::kMostListed)
                completed << old.id + QStringLiteral(" complete");
        }

        // Four times the usual wait, because each lingering broadcast costs its own transition
        // request.
        QVERIFY(test::await(youtube->beginBroadcast(info()), 4 * test::kStoreWait));
        QCOMPARE(f.peer.transitions(), completed);
    }

    // What goes wrong while a broadcast is prepared: each gives its sentence, and nothing is
    // left scheduled on the channel. Some faults are overcome.
    void beginFaults_data()
    {
        // hangsAt names a path whose request never gets an answer ("" means none). A nullopt
        // message means begin must succeed. refreshes counts the refresh_token grants begin is
        // expected to cause.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("hangsAt");
        QTest::addColumn<Text>("message");
        QTest::addColumn<bool>("needsReconnect");
        QTest::addColumn<int>("refreshes");

        // The first broadcast has no saved stream, so begin POSTs a new stream, and that is where
        // the quota answer lands.
        QTest::newRow("quota creating the stream")
            << Setup([](Fixture &f, const QString &) { f.peer.answerNext(kStreams, quota(), "POST"); }) << "" << Text(kQuota)
            << false << 0;
        QTest::newRow("quota creating the broadcast")
            << Setup([](Fixture &f, const QString &) { f.peer.answerNext(kBroadcasts, quota(), "POST"); }) << "" << Text(kQuota)
            << false << 0;
        QTest::newRow("live streaming not enabled at the bind")
            << Setup([](Fixture &f, const QString &) {
                   f.peer.answerNext(kBind, GooglePeer::apiError(403, QStringLiteral("liveStreamingNotEnabled"), QStringLiteral("no")));
               })
            << "" << Text(QStringLiteral("Live streaming isn't turned on for this YouTube channel yet. In YouTube Studio, click "
                                         "Create, then Go live, to turn it on. The first time can take up to 24 hours."))
            << false << 0;
        QTest::newRow("quota at the bind")
            << Setup([](Fixture &f, const QString &) { f.peer.answerNext(kBind, quota()); }) << "" << Text(kQuota) << false << 0;
        // The bind never answers. The test lets 30 s of virtual time pass after it arrives, and
        // the connector has to give up with kNoInternet.
        QTest::newRow("the bind hangs")
            << Setup([](Fixture &f, const QString &) { f.peer.answerNext(kBind, LocalHttpResponse::never()); }) << kBind
            << Text(kNoInternet) << false << 0;
        QTest::newRow("new stream without an ingest")
            << Setup([](Fixture &f, const QString &) {
                   // The created stream has an id but no cdn ingestion info, so there is no
                   // address to push to.
                   f.peer.answerNext(kStreams, LocalHttpResponse::json(200, R"({"id":"s-x"})"), "POST");
               })
            << "" << Text(kNoAddress) << false << 0;
        QTest::newRow("new stream with an ingest of another kind")
            << Setup([](Fixture &f, const QString &) {
                   // Neither address has an accepted scheme (a file one and an srt one), so this
                   // fails the same way as having no ingest at all.
                   const QJsonObject ingestion{{"streamName", "k"},
                                               {"ingestionAddress", "file:/tmp/out"},
                                               {"rtmpsIngestionAddress", "srt:127.0.0.1:1"}};
                   const QJsonObject created{{"id", "s-x"}, {"cdn", QJsonObject{{"ingestionInfo", ingestion}}}};
                   f.peer.answerNext(kStreams, LocalHttpResponse::json(200, QJsonDocument(created).toJson()), "POST");
               })
            << "" << Text(kNoAddress) << false << 0;
        QTest::newRow("broadcast answer without an id")
            << Setup([](Fixture &f, const QString &) {
                   // Without an id, the broadcast can be neither bound nor later ended, so begin
                   // gives up with kNotStarted.
                   f.peer.answerNext(kBroadcasts, LocalHttpResponse::json(200, R"({"kind":"x"})"), "POST");
               })
            << "" << Text(kNotStarted) << false << 0;
        QTest::newRow("access taken away") << Setup([](Fixture &f, const QString &) { f.peer.revokeAll(); }) << ""
                                           << Text(kSignInAgain) << true << 0;
        // The first 401 leads to one refresh. The repeated request also gets 401, so begin stops
        // and asks for a reconnect.
        QTest::newRow("401 twice") << Setup([](Fixture &f, const QString &) {
            const LocalHttpResponse unauthorized = GooglePeer::apiError(401, QStringLiteral("authError"), QStringLiteral("x"));
            f.peer.answerNext(kStreams, unauthorized, "POST");
            f.peer.answerNext(kStreams, unauthorized, "POST");
        }) << "" << Text(kSignInAgain) << true << 1;
        // A single 401 is overcome: one refresh, one repeat of the request, and begin succeeds.
        QTest::newRow("401 once: one refresh, one repeat") << Setup([](Fixture &f, const QString &) {
            f.peer.answerNext(kStreams, GooglePeer::apiError(401, QStringLiteral("authError"), QStringLiteral("x")), "POST");
        }) << "" << Text() << false << 1;
        // A list with no items is not an error, and begin goes on to create a stream.
        QTest::newRow("stream list without items") << Setup([](Fixture &f, const QString &) {
            f.peer.answerNext(kStreams, LocalHttpResponse::json(200, R"({})"), "GET");
        }) << "" << Text() << false << 0;
        // A failing list read is not fatal either, and begin still succeeds.
        QTest::newRow("stream list fails") << Setup([](Fixture &f, const QString &) {
            f.peer.answerNext(kStreams, LocalHttpResponse::plain(500, {}, "oops"), "GET");
        }) << "" << Text() << false << 0;
    }
    void beginFaults()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, hangsAt);
        QFETCH(Text, message);
        QFETCH(bool, needsReconnect);
        QFETCH(int, refreshes);

        Fixture f;
        auto youtube = f.signedIn();
        setup(f, {});
        // A baseline, so that only the refreshes caused by this begin are counted.
        const int refreshesBefore = f.peer.grants(QStringLiteral("refresh_token"));
        const test::Started<Result<BroadcastStart>> beginning(youtube->beginBroadcast(info()));
        if (!hangsAt.isEmpty()) {
            // The test waits until the hanging request has actually reached the peer before moving
            // the virtual clock. Advancing earlier would start the wait too soon.
            QTRY_COMPARE_WITH_TIMEOUT(f.peer.requestsTo(hangsAt).size(), 1, test::kStoreWait);
            f.clock.advance(30s);
        }
        QTRY_VERIFY_WITH_TIMEOUT(beginning.done(), test::kStoreWait);
        const Result<BroadcastStart> &result = beginning.value();
        QCOMPARE(f.peer.grants(QStringLiteral("refresh_token")) - refreshesBefore, refreshes);
        // In the rows that succeed, exactly one broadcast was made and kept.
        if (!message) {
            QVERIFY2(result, qPrintable(result ? QString() : result.error().toString()));
            QCOMPARE(f.peer.broadcasts().size(), 1);
            return;
        }
        QVERIFY(!result);
        QCOMPARE(result.error().message, *message);
        QCOMPARE(result.error().needsReconnect, needsReconnect);
        // Only the rows that lost access leave the connector needing a reconnect. The others stay
        // connected.
        QCOMPARE(youtube->status(), needsReconnect ? ConnectionStatus::needsReconnect : ConnectionStatus::connected);
        // Nothing is left scheduled on the channel: a broadcast that was made is deleted.
        QTRY_VERIFY(f.peer.broadcasts().isEmpty());
        // Every bind request implies a broadcast that was created and must be removed. So a
        // failure before the bind deletes none, and "quota at the bind" deletes one.
        QCOMPARE(f.peer.deleted().size(), requests(f, kBind, "POST").size());
        // After a failed begin, confirmLive has no broadcast to work on.
        const Result<void> confirmed = test::await(youtube->confirmLive(), test::kStoreWait);
        QCOMPARE(confirmed.error().message, QStringLiteral("The YouTube broadcast was not created."));
    }

    // Confirming live: the ingest first, then the broadcast's state; a start by hand when
    // YouTube's own one stalls; the time limit; YouTube ending it.
    void confirm_data()
    {
        // message and detail are the expected error, or nullopt for success. startsByHand is the
        // number of transition POSTs the connector sends itself.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Text>("message");
        QTest::addColumn<Text>("detail");
        QTest::addColumn<int>("startsByHand");

        QTest::newRow("starts by itself") << Setup([](Fixture &f, const QString &) { f.peer.setIngestActive(true); }) << Text()
                                          << Text() << 0;
        QTest::newRow("automatic start stalls") << Setup([](Fixture &f, const QString &) {
            f.peer.setIngestActive(true);
            f.peer.setAutoStartStalls(true);
        }) << Text() << Text() << 1;
        // The ingest reports active only once 30 s of virtual time have passed, so the
        // confirmation must keep polling until then.
        QTest::newRow("video arrives after 30 s") << Setup([](Fixture &f, const QString &) {
            f.peer.setIngestProbe([&f](const GooglePeer::LiveStream &) { return f.clock.elapsed() >= 30s; });
        }) << Text() << Text() << 0;
        // A single failed stream read and a single failed broadcast read are each tolerated, and a
        // later pass succeeds.
        QTest::newRow("reads fail now and then") << Setup([](Fixture &f, const QString &) {
            f.peer.setIngestActive(true);
            f.peer.answerNext(kStreams, LocalHttpResponse::plain(500, {}, {}), "GET");
            f.peer.answerNext(kBroadcasts, LocalHttpResponse::plain(503, {}, {}), "GET");
        }) << Text() << Text() << 0;
        QTest::newRow("answers without items") << Setup([](Fixture &f, const QString &) {
            f.peer.setIngestActive(true);
            f.peer.answerNext(kStreams, LocalHttpResponse::json(200, "{}"), "GET");
            f.peer.answerNext(kBroadcasts, LocalHttpResponse::json(200, R"({"items":[]})"), "GET");
        }) << Text() << Text() << 0;
        // The ingest never turns active, so the time limit ends the confirmation. The detail
        // records that no ingest was seen.
        QTest::newRow("video never arrives")
            << Setup([](Fixture &, const QString &) {})
            << Text(QStringLiteral("YouTube hasn't started receiving your video yet. It's still being sent — check YouTube Studio."))
            << Text(QStringLiteral("confirmLive timed out (ingest active: false)")) << 0;
        // The single manual start is refused with quota, and no second one is tried. The limit
        // then ends the confirmation, with the ingest active.
        QTest::newRow("stalls and the start by hand is refused")
            << Setup([](Fixture &f, const QString &) {
                   f.peer.setIngestActive(true);
                   f.peer.setAutoStartStalls(true);
                   f.peer.answerNext(kTransition, quota());
               })
            << Text(QStringLiteral("YouTube is taking longer than usual to start. Your video is still being sent — check YouTube Studio."))
            << Text(QStringLiteral("confirmLive timed out (ingest active: true)")) << 1;
        // The broadcast's id is known here, because setup runs after begin.
        QTest::newRow("YouTube ends it") << Setup([](Fixture &f, const QString &id) {
            f.peer.setIngestActive(true);
            f.peer.setLifeCycle(id, QStringLiteral("complete"));
        }) << Text(QStringLiteral("YouTube ended the broadcast unexpectedly.")) << Text(QStringLiteral("lifeCycleStatus=complete")) << 0;
        QTest::newRow("YouTube takes it down") << Setup([](Fixture &f, const QString &id) {
            f.peer.setIngestActive(true);
            f.peer.setLifeCycle(id, QStringLiteral("revoked"));
        }) << Text(QStringLiteral("YouTube ended the broadcast unexpectedly.")) << Text(QStringLiteral("lifeCycleStatus=revoked")) << 0;
    }
    void confirm()
    {
        QFETCH(Setup, setup);
        QFETCH(Text, message);
        QFETCH(Text, detail);
        QFETCH(int, startsByHand);

        Fixture f;
        const Begun begun = begin(f);
        // setup runs after begin so that rows can change the lifecycle of the new broadcast by its
        // id.
        setup(f, begun.id);
        const test::Started<Result<void>> confirming(begun.youtube->confirmLive());
        // The 120 s runUntil limit lies past the 90 s confirmation limit, so every row is expected
        // to finish.
        runUntil(f, confirming);
        QVERIFY(confirming.done());
        QCOMPARE(requests(f, kTransition, "POST").size(), startsByHand);
        if (!message) {
            QVERIFY2(confirming.value(), qPrintable(confirming.value() ? QString() : confirming.value().error().toString()));
            QCOMPARE(f.peer.broadcast(begun.id)->lifeCycleStatus, QStringLiteral("live"));
            QVERIFY(Log::dump().contains(QStringLiteral("[youtube] broadcast is live")));
            return;
        }
        QCOMPARE(confirming.value().error().message, *message);
        QCOMPARE(confirming.value().error().detail, detail);
        // None of these failures asks the user to sign in again.
        QVERIFY(!confirming.value().error().needsReconnect);
    }

    // The start by hand comes once, in the first pass more than 12 s after the ingest became
    // active; the time limit is 90 s.
    void confirmTiming()
    {
        Fixture f;
        const Begun begun = begin(f);
        // The ingest is set active before confirmLive starts, so the 12 s count begins with the
        // confirmation's first reads.
        f.peer.setIngestActive(true);
        f.peer.setAutoStartStalls(true);
        const test::Started<Result<void>> confirming(begun.youtube->confirmLive());
        // At 13 s no manual start has been sent yet. By 15 s exactly one has been sent, naming
        // this broadcast and "live".
        f.run(13s);
        QVERIFY(f.peer.transitions().isEmpty());
        f.run(2s);
        QCOMPARE(f.peer.transitions(), QStringList{begun.id + QStringLiteral(" live")});
        runUntil(f, confirming);
        QVERIFY(confirming.done() && confirming.value());
        QVERIFY(Log::dump().contains(QStringLiteral("auto-start stalled in ready; transitioning")));

        // A second fixture with the ingest never active shows the limit: the confirmation is still
        // waiting at 89 s and finished by 91 s.
        Fixture g;
        const Begun never = begin(g);
        const test::Started<Result<void>> waiting(never.youtube->confirmLive());
        g.run(89s);
        QVERIFY(!waiting.done());
        g.run(2s);
        QVERIFY(waiting.done());
    }

    // Ending the broadcast while it is being confirmed stops the confirmation at its next pass.
    void endDuringConfirm()
    {
        Fixture f;
        const Begun begun = begin(f);
        const test::Started<Result<void>> confirming(begun.youtube->confirmLive());
        // 4 s into a confirmation whose ingest never becomes active, the broadcast is ended.
        // Within 2 s more, both tasks are done.
        f.run(4s);
        const test::Started<void> ending(begun.youtube->endBroadcast());
        f.run(2s);
        QVERIFY(confirming.done() && ending.done());
        QCOMPARE(confirming.value().error().message, kStopped);
        QCOMPARE(confirming.value().error().detail, QStringLiteral("confirmLive abandoned: broadcast ended"));
        // The broadcast never went live, so ending it deletes it rather than completing it.
        QCOMPARE(f.peer.deleted(), QStringList{begun.id});
    }

    // The watcher: viewers 5 s after the confirmation and every 30 s after, a number or nothing;
    // the broadcast's state on every fourth poll.
    void viewers()
    {
        Fixture f;
        const Begun begun = live(f);
        QSignalSpy counts(begun.youtube.get(), &PlatformConnector::viewerCount);
        QVERIFY(begun.youtube->hasViewers());
        // Counts the broadcast GETs with part=status, which are the watcher's state reads. It is
        // compared against a baseline taken once the broadcast is live.
        const auto stateReads = [&] {
            return std::ranges::count_if(requests(f, kBroadcasts, "GET"),
                                         [](const LocalHttpRequest &r) { return param(r, QStringLiteral("part")) == u"status"; });
        };
        const qsizetype readsWhenLive = stateReads();

        // The count is given as a string here and as a number at the next poll. Both forms must be
        // read as numbers.
        f.peer.setViewers(begun.id, QStringLiteral("17"));
        // The first poll is 5 s after the confirmation, so nothing has arrived at 4 s and one
        // count has by 5 s.
        f.run(4s);
        QCOMPARE(counts.size(), 0);
        f.run(1s);
        QCOMPARE(counts.size(), 1);
        QCOMPARE(counts.last().first().toInt(), 17);

        f.peer.setViewers(begun.id, 23);
        // The next poll is 30 s after the first one, so nothing new has arrived at 29 s.
        f.run(29s);
        QCOMPARE(counts.size(), 1);
        f.run(1s);
        QCOMPARE(counts.last().first().toInt(), 23);

        // A count that isn't a number, or a failed read, leaves the count as it was.
        f.peer.setViewers(begun.id, QStringLiteral("a lot"));
        // The poll at 65 s reads "a lot", which is not a number, so no signal is sent and the
        // count stays at 2.
        f.run(30s);
        QCOMPARE(counts.size(), 2);
        f.peer.setViewers(begun.id, QStringLiteral("30"));
        // The next videos read, at 95 s, fails with quota.
        f.peer.answerNext(kVideos, quota());
        QCOMPARE(stateReads(), readsWhenLive);
        // The fourth poll also reads the state.
        f.run(30s);
        QCOMPARE(requests(f, kVideos, "GET").size(), 4);
        QCOMPARE(stateReads(), readsWhenLive + 1);
        QCOMPARE(counts.size(), 2);
        // The fifth poll, at 125 s, reads "30" and sends it.
        f.run(30s);
        QCOMPARE(counts.size(), 3);
        QCOMPARE(counts.last().first().toInt(), 30);
    }

    // YouTube ends or takes down the broadcast while video is still sent: the watcher sees it at
    // its next poll, says so, and replaces an ended broadcast on the same stream.
    void youTubeEndsIt_data()
    {
        // notices are the expected notice texts as messages() formats them. replaced says whether
        // a second broadcast is expected on the peer.
        QTest::addColumn<QString>("state");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<bool>("replaced");

        const Setup nothing = [](Fixture &, const QString &) {};
        // A taken-down (revoked) broadcast is not replaced. The user only gets an attention
        // notice.
        QTest::newRow("taken down") << "revoked" << nothing
                                    << QStringList{"attention: YouTube took this broadcast down. Check YouTube Studio."} << false;
        QTest::newRow("ended: replaced") << "complete" << nothing
                                         << QStringList{"recovering: YouTube ended this broadcast on its own. Starting a new one…", "live"}
                                         << true;
        // The replacement's insert fails with quota. The attention text ends with kQuota, and no
        // second broadcast exists.
        QTest::newRow("ended: no replacement")
            << "complete" << Setup([](Fixture &f, const QString &) { f.peer.answerNext(kBroadcasts, quota(), "POST"); })
            << QStringList{"recovering: YouTube ended this broadcast on its own. Starting a new one…",
                           "attention: YouTube ended this broadcast and a new one could not be started. " + kQuota}
            << false;
        // With the ingest off, the replacement is created, so replaced is true, but it never goes
        // live. The second notice is the confirmation's own timeout sentence.
        QTest::newRow("ended: the replacement doesn't go live")
            << "complete" << Setup([](Fixture &f, const QString &) { f.peer.setIngestActive(false); })
            << QStringList{"recovering: YouTube ended this broadcast on its own. Starting a new one…",
                           "attention: YouTube hasn't started receiving your video yet. It's still being sent — check YouTube Studio."}
            << true;
    }
    void youTubeEndsIt()
    {
        QFETCH(QString, state);
        QFETCH(Setup, setup);
        QFETCH(QStringList, notices);
        QFETCH(bool, replaced);

        Fixture f;
        // A private test run, so the replacement can be checked for the same privacy.
        const Begun begun = live(f, info(kTitle, true));
        QList<LiveNotice> seen;
        QObject::connect(begun.youtube.get(), &PlatformConnector::liveNotice, begun.youtube.get(),
                         [&](const LiveNotice &notice) { seen.append(notice); });
        // The broadcast is already live when YouTube's state changes. setup then lets rows change
        // the peer before the first poll.
        f.peer.setLifeCycle(begun.id, state);
        setup(f, begun.id);
        // 5 s brings the first poll, and the following 120 s in 2 s steps leave room for a
        // replacement to be made and confirmed within the 90 s limit.
        f.run(5s);
        f.run(120s, 2s);
        QCOMPARE(messages(seen), notices);
        // None of these notices carries a link or an onlyFor value.
        for (const LiveNotice &notice : seen)
            QVERIFY(!notice.link && !notice.onlyFor);

        QCOMPARE(f.peer.broadcasts().size(), replaced ? 2 : 1);
        if (replaced) {
            const GooglePeer::LiveBroadcast replacement = f.peer.broadcasts().last();
            QCOMPARE(replacement.title(), kTitle);
            QCOMPARE(replacement.privacy(), QStringLiteral("private"));
            // The replacement reuses the original broadcast's stream, so the video being sent
            // reaches it.
            QCOMPARE(replacement.boundStreamId, f.peer.broadcasts().first().boundStreamId);
            // The end of the broadcast ends the replacement.
            test::await(begun.youtube->endBroadcast(), test::kStoreWait);
            // Ending must reach the replacement. Depending on its state, it is either completed or
            // deleted.
            QVERIFY(f.peer.transitions().contains(replacement.id + QStringLiteral(" complete"))
                    || f.peer.deleted().contains(replacement.id));
        }
        // The first broadcast's watcher has stopped.
        const auto polled = [&] {
            return std::ranges::count_if(requests(f, kVideos, "GET"),
                                         [&](const LocalHttpRequest &r) { return param(r, QStringLiteral("id")) == begun.id; });
        };
        const qsizetype before = polled();
        f.run(90s, 5s);
        QCOMPARE(polled(), before);
    }

    // The user ends the broadcast while its replacement is being made: the replacement is
    // deleted and no notice follows.
    void endDuringRecovery()
    {
        Fixture f;
        const Begun begun = live(f);
        QList<LiveNotice> seen;
        QObject::connect(begun.youtube.get(), &PlatformConnector::liveNotice, begun.youtube.get(),
                         [&](const LiveNotice &notice) { seen.append(notice); });
        std::optional<test::Started<void>> ending;
        // The broadcast is ended when the replacement's bind request arrives, which is during the
        // recovery. The !ending check makes sure endBroadcast is called only once.
        f.peer.setOnRequest([&](const LocalHttpRequest &request) {
            if (request.path() == kBind.toUtf8() && !ending)
                ending.emplace(begun.youtube->endBroadcast());
        });
        f.peer.setLifeCycle(begun.id, QStringLiteral("complete"));
        // The first poll at 5 s sees the broadcast as complete and starts recovering. The 30 s
        // that follow let the recovery reach its bind.
        f.run(5s);
        f.run(30s);
        QVERIFY(ending && ending->done());
        // Only the "recovering" notice arrives. Neither a "live" notice nor an "attention" notice
        // follows the user's end.
        QCOMPARE(messages(seen).size(), 1);
        // Only the original broadcast remains. The one deletion is the replacement, not the
        // original.
        QCOMPARE(f.peer.broadcasts().size(), 1);
        QCOMPARE(f.peer.deleted().size(), 1);
        QVERIFY(f.peer.deleted().first() != begun.id);
    }

    // A quick restart: the first broadcast's watcher stops with it and never polls again.
    void quickRestart()
    {
        Fixture f;
        const Begun first = live(f);
        // The first broadcast has been polled once before it is ended.
        f.run(5s);
        test::await(first.youtube->endBroadcast(), test::kStoreWait);
        // The same connector begins again. The second broadcast is the last one on the peer.
        QVERIFY(test::await(first.youtube->beginBroadcast(info()), test::kStoreWait));
        const QString second = f.peer.broadcasts().last().id;
        const test::Started<Result<void>> confirming(first.youtube->confirmLive());
        runUntil(f, confirming);
        // Taken once the second broadcast is confirmed. Any later poll carrying the first id would
        // raise this count.
        const qsizetype polledFirst = std::ranges::count_if(requests(f, kVideos, "GET"), [&](const LocalHttpRequest &r) {
            return param(r, QStringLiteral("id")) == first.id;
        });
        f.run(150s, 5s);
        QStringList polled;
        for (const LocalHttpRequest &r : requests(f, kVideos, "GET"))
            polled.append(param(r, QStringLiteral("id")));
        QCOMPARE(polled.count(first.id), polledFirst);
        // Counting from the confirmation, the second broadcast's polls fall at 5, 35, 65, 95 and
        // 125 s, which is five in 150 s.
        QCOMPARE(polled.count(second), 5);
    }

    // Ending by the broadcast's state: complete what went live, delete what never did, leave
    // what YouTube already ended.
    void end_data()
    {
        // state is the lifecycle set before ending. completed and deleted are the expected
        // outcomes, and line is the expected log text, with %1 filled in with the broadcast id (""
        // means no line is checked).
        QTest::addColumn<QString>("state");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("line");

        const Setup nothing = [](Fixture &, const QString &) {};
        const Setup unreadable = [](Fixture &f, const QString &) {
            f.peer.answerNext(kBroadcasts, LocalHttpResponse::plain(500, {}, {}), "GET");
        };
        // A broadcast that never went live (ready or testing) is deleted rather than completed.
        QTest::newRow("ready") << "ready" << nothing << false << true << "deleted unused broadcast %1 (ready)";
        QTest::newRow("testing") << "testing" << nothing << false << true << "deleted unused broadcast %1 (testing)";
        QTest::newRow("live") << "live" << nothing << true << false << "completed broadcast %1";
        QTest::newRow("live starting") << "liveStarting" << nothing << true << false << "completed broadcast %1";
        // A broadcast YouTube has already ended or taken down gets neither a transition nor a
        // deletion.
        QTest::newRow("complete") << "complete" << nothing << false << false << "";
        QTest::newRow("revoked") << "revoked" << nothing << false << false << "";
        // A refused completion falls back to deleting the broadcast and logs the state that was
        // seen.
        QTest::newRow("live, completing refused") << "live" << Setup([](Fixture &f, const QString &) {
            f.peer.answerNext(kTransition, quota());
        }) << false << true << "could not complete %1 (live); deleted it";
        // When the state can't be read, completing is still tried. It succeeds for the live
        // broadcast. For the ready one it fails, and the log shows "null" as the state before the
        // broadcast is deleted.
        QTest::newRow("live, state unreadable") << "live" << unreadable << true << false << "completed broadcast %1";
        QTest::newRow("ready, state unreadable") << "ready" << unreadable << false << true
                                                 << "could not complete %1 (null); deleted it";
    }
    void end()
    {
        QFETCH(QString, state);
        QFETCH(Setup, setup);
        QFETCH(bool, completed);
        QFETCH(bool, deleted);
        QFETCH(QString, line);

        Fixture f;
        const Begun begun = begin(f);
        // Only begun, never confirmed: the state comes solely from the peer's lifecycle set here.
        f.peer.setLifeCycle(begun.id, state);
        setup(f, begun.id);
        test::await(begun.youtube->endBroadcast(), test::kStoreWait);
        // A broadcast stays on the peer exactly when it was not deleted.
        QCOMPARE(f.peer.broadcast(begun.id).has_value(), !deleted);
        QCOMPARE(f.peer.deleted().contains(begun.id), deleted);
        if (completed)
            QCOMPARE(f.peer.broadcast(begun.id)->lifeCycleStatus, QStringLiteral("complete"));
        // Every checked line carries the "[youtube] " prefix, and the log dump is printed on
        // failure.
        if (!line.isEmpty())
            QVERIFY2(Log::dump().contains(QStringLiteral("[youtube] ") + line.arg(begun.id)), qPrintable(Log::dump()));
        if (!completed && !deleted)
            QVERIFY(f.peer.transitions().isEmpty());

        // Once ended, there is nothing more to end.
        const int before = f.peer.requests().size();
        test::await(begun.youtube->endBroadcast(), test::kStoreWait);
        QCOMPARE(f.peer.requests().size(), before);
    }
};

// The tests need an event loop but no GUI.
QTEST_GUILESS_MAIN(TestYouTubeBroadcast)
#include "test_youtube_broadcast.moc"
