// Facebook broadcasts against a local stand-in of the Graph API, in virtual time: a live video
// per chosen place with its push address, what each refusal means and the live videos a failed
// start leaves behind ended, the wait until Facebook shows them live with the profile's audience,
// the comments and viewer counts while live and where they stop, and the end.
#include "facebook_fixture.h"
#include "file_size_limit.h"
#include "json_of_size.h"
#include "loop_stall_watch.h"

#include <QJsonDocument>
#include <QSignalSpy>

using namespace beamup;
using namespace std::chrono_literals;

using test::Text;

namespace {

// The user-facing texts below are compared word for word with what the connector produces, so any
// change to its wording has to be made here too.
const QString kSignInExpired = QStringLiteral("Your Facebook sign-in expired. Reconnect and try again.");
const QString kStopped = QStringLiteral("The Facebook broadcast was stopped.");
const QString kSlowToStart = QStringLiteral(
    "Facebook is taking longer than usual to start. Check your Facebook page to see whether you are live.");
const QString kOnlyToYou = QStringLiteral(
    "Facebook is showing this only to you. To fix it for good, open Facebook's settings, find Beamup under Business "
    "integrations, press View and edit, set \"Who can see you use this business integration?\" to Public and press "
    "Save. Your next live will be public.");
const QString kFollowers = QStringLiteral("Facebook only allows going live with at least 100 followers. Turn this one off.");
const QString kPermission = QStringLiteral("reconnect Facebook to grant permission to go live.");
const QString kWouldntStartIt = QStringLiteral("Facebook wouldn't start it.");
// kProfile is how refusals and notices name the profile, while the profile's stream target is
// labelled "Facebook"; kPage and kPage2 are the names of places 201 and 202, as the label rows of
// beginBroadcast_data show.
const QString kProfile = QStringLiteral("Dana Storm (profile)");
const QString kPage = QStringLiteral("Plains Storm Chasers");
const QString kPage2 = QStringLiteral("Twister Alley");

// Returns the first form field of that name in the request body, or an empty string when there is
// none, so a missing field and an empty one compare alike.
QString field(const test::LocalHttpRequest &request, const QString &name)
{
    for (const auto &[key, value] : request.form()) {
        if (key == name)
            return value;
    }
    return {};
}

// Labels come out in the targets' own order, so comparing them also checks the order in which the
// connector returns its targets.
QStringList labelsOf(const QList<StreamTarget> &targets)
{
    QStringList labels;
    for (const StreamTarget &target : targets)
        labels.append(target.label);
    return labels;
}

// The ids of the stand-in's live videos that were ended, in order of making.
QStringList endedOf(const test::FacebookPeer &peer)
{
    QStringList ended;
    // Ids such as "7001" and "7002" are handed out as the videos are made, which lets tests name
    // the expected ended videos directly.
    for (const test::FacebookPeer::LiveVideo &video : peer.videos()) {
        if (video.ended)
            ended.append(video.id);
    }
    return ended;
}

// The texts of chat messages sent, notices marked with "!".
QStringList textsOf(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &call : spy) {
        const auto message = call.first().value<ChatMessage>();
        // A place chat message becomes "author: text", with " @place" added when the message
        // carries a target; for example, commentsOfTwoPlaces expects "Ana: From the Page @Plains
        // Storm Chasers".
        texts.append(message.isNotice ? QStringLiteral("!") + message.text
                                      : message.author + QStringLiteral(": ") + message.text +
                                            (message.target ? QStringLiteral(" @") + *message.target : QString()));
    }
    return texts;
}

// Two places chosen, live at once.
struct LiveFixture : test::FacebookFixture {
    // The profile alone is chosen by default; the peer options reach the base fixture before
    // signedIn runs, so the peer already has its shape when the sign-in happens.
    explicit LiveFixture(const QStringList &chosen = {QStringLiteral("me")}, test::FacebookPeer::Options options = {})
        : test::FacebookFixture(std::move(options))
    {
        signedIn(chosen);
    }
    // Begun and shown live; the watchers run.
    void live()
    {
        // Every video is marked LIVE before confirmLive, so the first status pass succeeds and the
        // wait ends at once, without moving the virtual clock.
        const Result<BroadcastStart> started = begin();
        QVERIFY(started);
        for (const test::FacebookPeer::LiveVideo &video : peer.videos())
            peer.setStatus(video.id, QStringLiteral("LIVE"));
        QVERIFY(run(connector->confirmLive()));
    }
    // Indexes into every video the peer has made, across broadcasts. After a restart, the new
    // broadcast's video is at index 1, not 0.
    QString videoOf(int index) const { return peer.videos().at(index).id; }
};

} // namespace

// Each slot builds its own fixture, so the peer, its recorded requests, the virtual clock and the
// stored settings start fresh for every row.
class TestFacebookLive : public QObject {
    Q_OBJECT

private slots:
    // The registration lets QSignalSpy keep ChatMessage arguments as QVariants;
    // value<ChatMessage>() in textsOf depends on it.
    void initTestCase() { qRegisterMetaType<ChatMessage>(); }

    // What the user reads about a place Facebook wouldn't start.
    void hint_data()
    {
        // The error column holds the inner error object and not the whole answer, because _hint is
        // handed only that object.
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<QString>("hint");

        QTest::newRow("too few followers by subcode")
            << QByteArray(R"({"message":"Invalid parameter","code":100,"error_subcode":1363144})") << kFollowers;
        QTest::newRow("followers in the user message")
            << QByteArray(R"({"message":"Oops","error_user_msg":"This Page needs 100 FOLLOWERS to go live"})") << kFollowers;
        QTest::newRow("permission") << QByteArray(R"({"message":"Permissions error: publish_video","code":200})")
                                    << kPermission;
        // The message contains both "permission" and "followers". Getting kFollowers shows that
        // the followers check is made first.
        QTest::newRow("followers before permission")
            << QByteArray(R"({"message":"permission needs followers"})") << kFollowers;
        QTest::newRow("anything else") << QByteArray(R"({"message":"Unknown error","code":1})") << kWouldntStartIt;
        // An empty object falls through every check to the generic hint.
        QTest::newRow("nothing said") << QByteArray("{}") << kWouldntStartIt;
    }
    void hint()
    {
        QFETCH(QByteArray, error);
        QFETCH(QString, hint);
        QCOMPARE(FacebookConnector::_hint(QJsonDocument::fromJson(error).object()), hint);
    }

    // One live video per chosen place, and what each kind of refusal does to the start.
    void beginBroadcast_data()
    {
        // path and answer replace only the next POST to that path. The answer is written as
        // "status body", or "cut off" when no answer comes.
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<bool>("privateTest");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("answer");
        // labels and notes apply only when the start succeeds; error is empty when it succeeds.
        // ended lists the video ids ended during the start.
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<QStringList>("ended");

        const QStringList me{"me"};
        const QStringList all{"me", "201", "202"};
        const QStringList none;
        const QString ok;
        const auto connected = ConnectionStatus::connected;
        const QByteArray profile = "/v26.0/me/live_videos";
        const QByteArray page = "/v26.0/201/live_videos";
        QTest::newRow("profile") << me << false << QByteArray() << QByteArray() << QStringList{"Facebook"} << none << ok
                                 << connected << none;
        QTest::newRow("profile and two Pages") << all << false << QByteArray() << QByteArray()
                                               << QStringList{"Facebook", kPage, kPage2} << none << ok << connected << none;
        // In a private test the Pages are skipped, each with its own note, and the profile starts
        // alone.
        QTest::newRow("private test: the profile only")
            << all << true << QByteArray() << QByteArray() << QStringList{"Facebook"}
            << QStringList{"Skipped " + kPage + ": Pages can't do a private test.",
                           "Skipped " + kPage2 + ": Pages can't do a private test."}
            << ok << connected << none;
        // When every chosen place is skipped, the start fails and its error is the notes joined by
        // newlines.
        QTest::newRow("private test with Pages only")
            << QStringList{"201", "202"} << true << QByteArray() << QByteArray() << none << none
            << "Skipped " + kPage + ": Pages can't do a private test.\nSkipped " + kPage2 + ": Pages can't do a private test."
            << connected << none;
        // A refused Page drops only that Page. The other places still start, and the refusal
        // becomes a note of the form "name: hint".
        QTest::newRow("a Page with too few followers")
            << all << false << page
            << QByteArray(R"(400 {"error":{"message":"Invalid parameter","code":100,"error_subcode":1363144}})")
            << QStringList{"Facebook", kPage2} << QStringList{kPage + ": " + kFollowers} << ok << connected << none;
        QTest::newRow("a Page refusing for want of permission")
            << all << false << page << QByteArray(R"(400 {"error":{"message":"Permissions error","code":200}})")
            << QStringList{"Facebook", kPage2} << QStringList{kPage + ": " + kPermission} << ok << connected << none;
        QTest::newRow("a Page failing for another reason")
            << all << false << page << QByteArray(R"(500 {"error":{"message":"Unknown error","code":1}})")
            << QStringList{"Facebook", kPage2} << QStringList{kPage + ": " + kWouldntStartIt} << ok << connected << none;
        // An expired token fails the whole start and asks for a reconnect, and the profile's
        // video, already made as 7001, is ended.
        QTest::newRow("the token refused at the second place: the first live video ends")
            << all << false << page << QByteArray(R"(400 {"error":{"message":"Session has expired","code":190}})") << none
            << none << kSignInExpired << ConnectionStatus::needsReconnect << QStringList{"7001"};
        // An answer with an id but no stream_url: the video 7999 is ended at once and the profile
        // becomes a note, leaving only the second Page.
        QTest::newRow("a live video without address ends at once")
            << QStringList{"me", "202"} << false << profile << QByteArray(R"(200 {"id":"7999"})") << QStringList{kPage2}
            << QStringList{kProfile + ": Facebook didn't provide an address."} << ok << connected << none;
        // An empty stream_url is treated the same as a missing one; with no other place, the note
        // becomes the error.
        QTest::newRow("nothing but a live video without address")
            << me << false << profile << QByteArray(R"(200 {"id":"7999","stream_url":""})") << none << none
            << kProfile + ": Facebook didn't provide an address." << connected << none;
        // An address with no id gives the same message, and there is no video to end.
        QTest::newRow("an address without a live video")
            << me << false << profile << QByteArray("200 {\"stream_url\":\"rtmp:/\/127.0.0.1:1935/rtmp/FB-x\"}") << none
            << none << kProfile + ": Facebook didn't provide an address." << connected << none;
        // No answer and a non-object answer both give the generic hint, prefixed with the
        // profile's name.
        QTest::newRow("no answer for the profile") << me << false << profile << QByteArray("cut off") << none << none
                                                  << kProfile + ": " + kWouldntStartIt << connected << none;
        QTest::newRow("the profile answering no JSON") << me << false << profile << QByteArray("200 [1,2]") << none
                                                       << none << kProfile + ": " + kWouldntStartIt << connected << none;
    }
    void beginBroadcast()
    {
        QFETCH(QStringList, chosen);
        QFETCH(bool, privateTest);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, notes);
        QFETCH(QString, error);
        QFETCH(ConnectionStatus, status);
        QFETCH(QStringList, ended);

        test::FacebookFixture f;
        f.signedIn(chosen);
        if (!path.isEmpty())
            f.peer.answerNext("POST", path, test::answerOf(answer));

        // The title is checked on every video the peer made, including ones that were ended.
        const Result<BroadcastStart> started = f.begin(privateTest, QStringLiteral("Hail + wind, 20 km west"));
        QCOMPARE(started ? QString() : started.error().message, error);
        // needsReconnect is set on the error exactly when the expected status is needsReconnect.
        QCOMPARE(!started && started.error().needsReconnect, status == ConnectionStatus::needsReconnect);
        QCOMPARE(f.connector->status(), status);
        QCOMPARE(endedOf(f.peer), ended);
        if (started) {
            QCOMPARE(labelsOf(started->targets), labels);
            QCOMPARE(started->notes, notes);
            // A Facebook start has no page to open, no waiting message and no link.
            QVERIFY(started->openAfterStart.isEmpty());
            QVERIFY(!started->waitingMessage);
            QVERIFY(!started->link);
        }

        // Each live video the stand-in made has its title, and the push address it handed out.
        QStringList pushed;
        for (const test::FacebookPeer::LiveVideo &video : f.peer.videos()) {
            QCOMPARE(video.title, QStringLiteral("Hail + wind, 20 km west"));
            // Only videos still running had their address handed out, and that address is the
            // peer's ingest prefix plus the video's stream key.
            if (!video.ended)
                pushed.append(f.peer.options().ingest + video.streamKey);
            // Only the profile's video asks for an audience: SELF in a private test, EVERYONE
            // otherwise.
            if (video.target == u"me")
                QCOMPARE(video.askedPrivacy, privateTest ? QStringLiteral("SELF") : QStringLiteral("EVERYONE"));
        }
        QStringList urls;
        // Target URLs must equal the pushed addresses in the same order. So targets follow the
        // order the videos were made, and ended videos are left out.
        for (const StreamTarget &target : started ? started->targets : QList<StreamTarget>{}) {
            urls.append(target.url);
            QCOMPARE(target.platformId, QStringLiteral("facebook_api"));
            QVERIFY(!target.upright);
        }
        QCOMPARE(urls, started ? pushed : QStringList{});

        // The profile's audience is asked for once more outside a test run, never in one.
        const qsizetype audienceSet = std::ranges::count_if(f.peer.requests(), [](const test::LocalHttpRequest &request) {
            // Counts POSTs with a privacy field to 7001, which is the profile's video only when
            // the profile was made first.
            return request.method == "POST" && request.path() == "/v26.0/7001"
                   && QString::fromUtf8(request.body).contains(u"privacy");
        });
        // In the 7999 rows the profile's video does not get the peer's first id, so the first
        // video listed is not the profile's.
        const bool profileMade = !f.peer.videos().isEmpty() && f.peer.videos().first().target == u"me";
        QCOMPARE(audienceSet, profileMade && !privateTest ? 1 : 0);

        // An address-less live video is ended with the token it was made with.
        if (answer.contains("7999")) {
            // The address-less video is ended by exactly one POST carrying end_live_video=true.
            const QList<test::LocalHttpRequest> ends = f.peer.requestsFor("POST", "/v26.0/7999");
            QCOMPARE(ends.size(), 1);
            QCOMPARE(field(ends.first(), QStringLiteral("end_live_video")), QStringLiteral("true"));
            QCOMPARE(field(ends.first(), QStringLiteral("access_token")), f.token);
        }
        // The stream key, the last section of each push URL, must never reach the log.
        for (const StreamTarget &target : started ? started->targets : QList<StreamTarget>{})
            QVERIFY(!Log::dump().contains(target.url.section(u'/', -1)));
    }

    // Not signed in: nothing is asked.
    void beginWithoutSignIn()
    {
        // No signedIn call, so the connector has no token and refuses before any request.
        test::FacebookFixture f;
        const Result<BroadcastStart> started = f.begin();
        QVERIFY(!started);
        QCOMPARE(started.error().message, QStringLiteral("Connect Facebook first."));
        QVERIFY(started.error().needsReconnect);
        QCOMPARE(f.connector->status(), ConnectionStatus::disconnected);
        QVERIFY(f.peer.requests().isEmpty());
    }

    // The broadcast ended while its live videos were still being made: those made are ended too.
    void endedWhileBeginning()
    {
        test::FacebookFixture f;
        f.signedIn({QStringLiteral("me"), QStringLiteral("201"), QStringLiteral("202")});
        // The end is started from inside the handler for the request that makes the first Page's
        // video, so it arrives while the start is still under way.
        connect(&f.peer, &test::FacebookPeer::requestReceived, this, [&](const QByteArray &, const QByteArray &path) {
            if (path == "/v26.0/201/live_videos")
                test::Started<void>(f.connector->endBroadcast());
        });
        const Result<BroadcastStart> started = f.begin();
        QVERIFY(!started);
        QCOMPARE(started.error().message, kStopped);
        // Ending is asynchronous, so the check waits. The profile's video and the Page video
        // already asked for are ended; the second Page's video is never made.
        QTRY_COMPARE(endedOf(f.peer), (QStringList{"7001", "7002"}));
        QCOMPARE(f.peer.videos().size(), 2);
    }

    // Waiting for Facebook to show every live video live: every 2 s for at most 60 s, ending
    // early when the broadcast ends.
    void confirmLive_data()
    {
        // liveAtPass and endAtPass count status passes, where 0 means never. seconds is the
        // virtual time the wait takes.
        QTest::addColumn<int>("liveAtPass");
        QTest::addColumn<int>("endAtPass");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("seconds");

        QTest::newRow("live at once") << 1 << 0 << QString() << 0;
        // Passes run at 0, 2 and 4 s, so going live at the third pass costs 4 s. A broadcast that
        // never goes live gives up at 60 s, and ending at the second pass stops at 2 s.
        QTest::newRow("live at the third pass") << 3 << 0 << QString() << 4;
        QTest::newRow("never live") << 0 << 0 << kSlowToStart << 60;
        QTest::newRow("ended while waiting") << 0 << 2 << kStopped << 2;
    }
    void confirmLive()
    {
        QFETCH(int, liveAtPass);
        QFETCH(int, endAtPass);
        QFETCH(QString, error);
        QFETCH(int, seconds);

        LiveFixture f({QStringLiteral("me"), QStringLiteral("201")});
        QVERIFY(f.begin());
        const QString profileVideo = f.videoOf(0);
        const QString pageVideo = f.videoOf(1);
        int pass = 0;
        // Only GETs of the profile's video that ask for its status are counted, so other requests
        // to that id do not shift the pass count.
        connect(&f.peer, &test::FacebookPeer::requestReceived, this, [&](const QByteArray &method, const QByteArray &path) {
            // The status checks of the profile's live video, first in each pass, count the passes.
            if (method != "GET" || path != "/v26.0/" + profileVideo.toUtf8()
                || !f.peer.requests().last().target.contains("status"))
                return;
            ++pass;
            if (pass == liveAtPass) {
                f.peer.setStatus(profileVideo, QStringLiteral("LIVE"));
                f.peer.setStatus(pageVideo, QStringLiteral("LIVE"));
            }
            if (pass == endAtPass)
                test::Started<void>(f.connector->endBroadcast());
        });
        // The clock is virtual, so the 60 s row runs without real waiting, and elapsed times
        // compare exactly.
        const std::chrono::milliseconds began = f.clock.elapsed();

        const Result<void> confirmed = f.run(f.connector->confirmLive());
        QCOMPARE(test::messageOf(confirmed), error);
        QCOMPARE(f.clock.elapsed() - began, std::chrono::milliseconds(std::chrono::seconds(seconds)));
        const QString log = Log::dump();
        // The Page's watch address, made from the peer's web URL, the place id and the video id,
        // is logged exactly once, whatever the outcome.
        QCOMPARE(log.count(kPage + QStringLiteral(" can be watched at ") + f.peer.webUrl().toString() + "/201/videos/" +
                           pageVideo + "/"),
                 1);
        // Only status changes are logged, so repeated passes add nothing. The LIVE change is
        // logged only on success, from "created" at the first pass or from "UNPUBLISHED" after it.
        QCOMPARE(log.count(kPage + QStringLiteral(": created -> ")), 1);
        QCOMPARE(log.count(kPage + QStringLiteral(": ") + (liveAtPass == 1 ? "created" : "UNPUBLISHED") + " -> LIVE"),
                 error.isEmpty() ? 1 : 0);
        // Ending during the wait also ends both videos, in the order they were made.
        if (endAtPass)
            QTRY_COMPARE(endedOf(f.peer), (QStringList{profileVideo, pageVideo}));
    }

    void confirmWithNothingBegun()
    {
        LiveFixture f;
        // Confirming with nothing begun, and again after a broadcast has ended, both answer that
        // the broadcast was stopped.
        QCOMPARE(test::messageOf(f.run(f.connector->confirmLive())), kStopped);
        QVERIFY(f.run(f.connector->beginBroadcast({.title = QStringLiteral("x"), .description = {}, .privateTest = false})));
        f.run(f.connector->endBroadcast());
        QCOMPARE(test::messageOf(f.run(f.connector->confirmLive())), kStopped);
    }

    // The profile's audience as Facebook shows it once live: remembered, and when it isn't public
    // the user is told once, on the profile's destination only. What the store can't keep is
    // logged.
    void audience_data()
    {
        // shownAs is the audience the peer reports for the profile's video; when it is unset, the
        // audience that was asked for is reported. wasPublic seeds the store, and stored is what
        // the store holds afterwards.
        QTest::addColumn<std::optional<QString>>("shownAs");
        QTest::addColumn<bool>("privateTest");
        QTest::addColumn<bool>("wasPublic");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<bool>("isPublic");
        QTest::addColumn<Text>("stored");
        QTest::addColumn<bool>("diskFull");

        const std::optional<QString> asked;
        const std::optional<QString> self(QStringLiteral("SELF"));
        QTest::newRow("public") << asked << false << false << false << true << Text("1") << false;
        QTest::newRow("public, already known") << asked << false << true << false << true << Text("1") << false;
        // The notice is sent whenever the profile is shown as SELF, whether or not that was
        // already stored.
        QTest::newRow("only to the user") << self << false << true << true << false << Text("0") << false;
        QTest::newRow("only to the user, already known") << self << false << false << true << false << Text("0") << false;
        // In a private test the audience is not looked at, so the stored "1" and profilePublic
        // stay as they were.
        QTest::newRow("private test: not looked at") << self << true << true << false << true << Text("1") << false;
        // With the store unable to write, profilePublic still turns true in memory, the store
        // keeps the seeded "0", and the failure is logged.
        QTest::newRow("public, not kept") << asked << false << false << false << true << Text("0") << true;
    }
    void audience()
    {
        QFETCH(std::optional<QString>, shownAs);
        QFETCH(bool, privateTest);
        QFETCH(bool, wasPublic);
        QFETCH(bool, notice);
        QFETCH(bool, isPublic);
        QFETCH(Text, stored);
        QFETCH(bool, diskFull);

        test::FacebookFixture f({.profileShownAs = shownAs});
        // The stored answer is seeded before sign-in, as a value kept from an earlier broadcast.
        f.put(FacebookConnector::kProfilePublicKey, wasPublic ? QStringLiteral("1") : QStringLiteral("0"));
        f.signedIn({QStringLiteral("me"), QStringLiteral("201")});
        QSignalSpy notices(f.connector.get(), &PlatformConnector::liveNotice);
        QVERIFY(f.begin(privateTest));
        const QString profileVideo = f.peer.videos().first().id;
        f.peer.setStatus(profileVideo, QStringLiteral("LIVE"));
        // The Page goes live two passes later: the profile is seen live three times.
        int checks = 0;
        connect(&f.peer, &test::FacebookPeer::requestReceived, this, [&](const QByteArray &method, const QByteArray &path) {
            // Status passes continue until every video is live, so keeping the Page back until the
            // third profile check makes the profile be seen live three times.
            if (method == "GET" && path == "/v26.0/" + profileVideo.toUtf8() && f.peer.requests().last().target.contains("status")
                && ++checks == 3) {
                for (const test::FacebookPeer::LiveVideo &video : f.peer.videos())
                    f.peer.setStatus(video.id, QStringLiteral("LIVE"));
            }
        });

        {
            // A file size limit of 0 makes writes fail, and it applies only inside this block. It
            // is lifted before the store is read below.
            std::optional<test::FileSizeLimit> full;
            if (diskFull)
                full.emplace(0);
            QVERIFY(f.run(f.connector->confirmLive()));
        }
        QCOMPARE(f.connector->profilePublic(), isPublic);
        QCOMPARE(f.stored(FacebookConnector::kProfilePublicKey), stored);
        QCOMPARE(Log::dump().contains(QStringLiteral("[facebook] whether the profile's lives are public was not kept: "
                                                     "Beamup can't save your stream keys and sign-ins")),
                 diskFull);
        QCOMPARE(notices.size(), notice ? 1 : 0);
        if (notice) {
            const auto sent = notices.first().first().value<LiveNotice>();
            QCOMPARE(sent.kind, LiveNoticeKind::attention);
            QCOMPARE(sent.message, kOnlyToYou);
            // The notice links to the business integrations settings and is meant only for the
            // destination labelled "Facebook", the profile's.
            QCOMPARE(sent.link, std::optional<QUrl>(f.connector->businessIntegrations()));
            QCOMPARE(sent.onlyFor, Text("Facebook"));
            // The SELF audience is logged on each of the three passes, while the user is told only
            // once.
            QCOMPARE(Log::dump().count(kProfile + QStringLiteral(" audience is SELF, not public")), 3);
        }
    }

    // Comments while live: new ones only, oldest first, with the place named when there are two,
    // and nothing from outside taken for more than text.
    void comments()
    {
        LiveFixture f({QStringLiteral("me")});
        QSignalSpy chat(f.connector.get(), &PlatformConnector::chatMessage);
        QVERIFY(f.connector->hasChat());
        f.live();
        const QString video = f.videoOf(0);
        // Waiting for the first read means the comments added below are new to the watcher.
        QTRY_VERIFY(Log::dump().contains(kProfile + QStringLiteral(" comments readable: 0 so far, 0 with a name")));
        QCOMPARE(chat.size(), 0);

        // These cover the following cases: trimmed whitespace, no author ("Facebook viewer"),
        // markup kept as plain text, a blank comment dropped, and 100 Ki characters cut to
        // kLongestComment with an ellipsis.
        f.peer.addComment(video, QStringLiteral("Ana"), QStringLiteral("  Wall cloud to your left!  "));
        f.peer.addComment(video, std::nullopt, QStringLiteral("<b>bold</b> & <script>x</script>"));
        f.peer.addComment(video, QStringLiteral("Ben"), QStringLiteral("   "));
        f.peer.addComment(video, QStringLiteral("Cy"), QString(100 * 1024, u'w'));
        QVERIFY(f.clock.runUntil([&] { return chat.size() == 3; }, 3s));
        QStringList expected{QStringLiteral("Ana: Wall cloud to your left!"),
                             QStringLiteral("Facebook viewer: <b>bold</b> & <script>x</script>"),
                             QStringLiteral("Cy: ") + QString(FacebookConnector::kLongestComment, u'w') + QStringLiteral("…")};
        QCOMPARE(textsOf(chat), expected);

        // The next page repeats them: only the new one is sent. A page whose data isn't a list
        // sends nothing and the watcher goes on.
        f.peer.answerNext("GET", "/v26.0/" + video.toUtf8() + "/comments", test::answerOf(R"(200 {"data":"none"})"));
        // A page whose data is not a list sends nothing for 3 s, and the watcher keeps asking.
        QVERIFY(!f.clock.runUntil([&] { return chat.size() > 3; }, 3s));
        f.peer.addComment(video, QStringLiteral("Dee"), QStringLiteral("Stay safe"));
        // The next page holds the earlier comments again, and only Dee's new one is sent.
        QVERIFY(f.clock.runUntil([&] { return chat.size() == 4; }, 3s));
        QCOMPARE(textsOf(chat).last(), QStringLiteral("Dee: Stay safe"));

        // The end: no more asking.
        f.run(f.connector->endBroadcast());
        // After the end, five virtual minutes bring no further request and leave no timer running.
        const qsizetype asked = f.peer.requests().size();
        f.clock.advance(5min);
        QCOMPARE(f.peer.requests().size(), asked);
        QCOMPARE(f.clock.activeTimers(), 0);
    }

    // A comments answer is taken up to the connector's limit; a longer one, just or far longer,
    // counts as a failed request: nothing is sent, and the next page is asked for 3 s later.
    void commentAnswerSizes_data()
    {
        // size is the byte length jsonOfSize grows the page to, either at the connector's answer
        // limit or beyond it.
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("taken");

        QTest::newRow("at the limit") << FacebookConnector::kAnswerLimit << true;
        QTest::newRow("a byte over") << FacebookConnector::kAnswerLimit + 1 << false;
        QTest::newRow("far over") << 8 * FacebookConnector::kAnswerLimit << false;
    }
    void commentAnswerSizes()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, taken);

        LiveFixture f({QStringLiteral("me")});
        QSignalSpy chat(f.connector.get(), &PlatformConnector::chatMessage);
        f.live();
        const QString video = f.videoOf(0);
        QTRY_VERIFY(Log::dump().contains(kProfile + QStringLiteral(" comments readable: 0 so far")));
        const QByteArray page = R"({"data":[{"id":"c1","message":"Hail!","from":{"name":"Ana"}}]})";
        f.peer.answerNext("GET", "/v26.0/" + video.toUtf8() + "/comments",
                          test::LocalHttpResponse::json(200, test::jsonOfSize(page, size)));
        f.peer.addComment(video, QStringLiteral("Ben"), QStringLiteral("Rotation!"));
        // A rejected answer is followed 3 s later by a normal page holding Ben's comment, so 6 s
        // covers both outcomes.
        QVERIFY(f.clock.runUntil([&] { return !chat.isEmpty(); }, 6s));
        QCOMPARE(textsOf(chat).first(), taken ? QStringLiteral("Ana: Hail!") : QStringLiteral("Ben: Rotation!"));
        // The failed-request warning is logged only when the oversized page is rejected.
        QCOMPARE(Log::dump().contains(QStringLiteral(" comments:  network: ")), !taken);
    }

    // However many comments an answer carries, no more than were asked for are read, the newest:
    // the window's thread is never held long, and the chat gets a page's worth.
    void aFloodOfComments()
    {
        LiveFixture f({QStringLiteral("me")});
        QSignalSpy chat(f.connector.get(), &PlatformConnector::chatMessage);
        f.live();
        const QString video = f.videoOf(0);
        QTRY_VERIFY(Log::dump().contains(kProfile + QStringLiteral(" comments readable: 0 so far")));
        // Distinct ids and authors, the newest first as Facebook orders them, up to the limit.
        QByteArray page = R"({"data":[)";
        int count = 0;
        // The page grows until it is within 100 bytes of the limit, so it is taken whole. The ids
        // count down, newest first.
        for (; page.size() < FacebookConnector::kAnswerLimit - 100; ++count) {
            const QByteArray n = QByteArray::number(100000 - count);
            page += QByteArray(count ? "," : "") + "{\"id\":\"c" + n + "\",\"message\":\"m" + n + "\",\"from\":{\"name\":\"a" + n
                    + "\"}}";
        }
        page += "]}";
        QVERIFY(count > 30000);
        f.peer.answerNext("GET", "/v26.0/" + video.toUtf8() + "/comments", test::LocalHttpResponse::json(200, page));

        // Records the longest time the event loop is held while the flood is read.
        test::LoopStallWatch stalls;
        QVERIFY(f.clock.runUntil([&] { return !chat.isEmpty(); }, 3s));
        QVERIFY2(stalls.longestHeld() < 100ms, qPrintable(QStringLiteral("%1 ms").arg(stalls.longestHeld().count() / 1000.0)));
        // Exactly kCommentsAsked are sent: the newest ones, oldest first. The checks on the first
        // and last text expect 50.
        QCOMPARE(chat.size(), FacebookConnector::kCommentsAsked);
        QCOMPARE(textsOf(chat).first(), QStringLiteral("a%1: m%1").arg(100000 - 49));
        QCOMPARE(textsOf(chat).last(), QStringLiteral("a100000: m100000"));
    }

    // With two places each comment names its place.
    void commentsOfTwoPlaces()
    {
        LiveFixture f({QStringLiteral("me"), QStringLiteral("201")});
        QSignalSpy chat(f.connector.get(), &PlatformConnector::chatMessage);
        f.live();
        f.peer.addComment(f.videoOf(1), QStringLiteral("Ana"), QStringLiteral("From the Page"));
        f.peer.addComment(f.videoOf(0), QStringLiteral("Ben"), QStringLiteral("From the profile"));
        QVERIFY(f.clock.runUntil([&] { return chat.size() == 2; }, 3s));
        QStringList texts = textsOf(chat);
        // The two places' comments may arrive in either order, so the texts are sorted before
        // comparing.
        texts.sort();
        QCOMPARE(texts, (QStringList{"Ana: From the Page @" + kPage, "Ben: From the profile @" + kProfile}));
    }

    // Where the comment watcher stops with a notice, and where it only tries again.
    void commentStops_data()
    {
        // notice is the chat notice the watcher sends when it stops, and is empty when it only
        // tries again. attention is the connector's lasting message.
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<Text>("attention");

        const QStringList one{"me"};
        const QStringList two{"me", "201"};
        const QString noShare = QStringLiteral("with Beamup. After this stream, choose Disconnect next to Facebook, then "
                                               "connect it again and allow everything it asks.");
        const Text noComments(QStringLiteral("To see viewers' comments while live, choose Disconnect from the ⋮ menu "
                                             "here, then connect Facebook again."));
        const QByteArray expired = R"(400 {"error":{"message":"Session has expired","code":190}})";
        const QByteArray denied = R"(400 {"error":{"message":"Requires pages_read_user_content","code":10}})";
        const QByteArray refused = R"(403 {"error":{"message":"Permissions error","code":200}})";
        // An expired sign-in stops comments with a notice but sets no attention message.
        QTest::newRow("sign-in expired, one place")
            << one << expired << QStringLiteral("Comments stopped: Facebook needs you to sign in again.") << Text();
        // With two places, the notice names the place whose comments stopped.
        QTest::newRow("sign-in expired, two places")
            << two << expired << "Comments on " + kProfile + " stopped: Facebook needs you to sign in again." << Text();
        // Code 10 and code 200 both stop the watcher, and both set the same attention message
        // about reconnecting.
        QTest::newRow("code 10") << one << denied << "Facebook won't share the comments " + noShare << noComments;
        QTest::newRow("code 200, two places")
            << two << refused << "Facebook won't share the comments on " + kProfile + " " + noShare << noComments;
        QTest::newRow("another error: tried again") << one << QByteArray(R"(500 {"error":{"message":"Unknown","code":1}})")
                                                    << QString() << Text();
        QTest::newRow("no answer: tried again") << one << QByteArray("cut off") << QString() << Text();
    }
    void commentStops()
    {
        QFETCH(QStringList, chosen);
        QFETCH(QByteArray, answer);
        QFETCH(QString, notice);
        QFETCH(Text, attention);

        LiveFixture f(chosen);
        QVERIFY(f.begin());
        const QByteArray path = "/v26.0/" + f.videoOf(0).toUtf8() + "/comments";
        // Refused twice in a row: a watcher that goes on asks a third time after 3 s each.
        f.peer.answerNext("GET", path, test::answerOf(answer));
        f.peer.answerNext("GET", path, test::answerOf(answer));
        QSignalSpy chat(f.connector.get(), &PlatformConnector::chatMessage);
        for (const test::FacebookPeer::LiveVideo &video : f.peer.videos())
            f.peer.setStatus(video.id, QStringLiteral("LIVE"));
        QVERIFY(f.run(f.connector->confirmLive()));

        QVERIFY(!f.clock.runUntil([] { return false; }, 10s));
        QCOMPARE(f.peer.requestsFor("GET", path).size(), notice.isEmpty() ? 4 : 1);
        QCOMPARE(textsOf(chat), notice.isEmpty() ? QStringList{} : QStringList{"!" + notice});
        QCOMPARE(f.connector->attentionMessage(), attention);
        // The warning is logged for the first failure of a row only.
        QCOMPARE(Log::dump().count(kProfile + QStringLiteral(" comments: ")), 1);
        f.run(f.connector->endBroadcast());
    }

    // The viewer count: the sum over every live video, asked at once and then every 15 s; a pass
    // in which one live video gives no number sends nothing.
    void viewers()
    {
        LiveFixture f({QStringLiteral("me"), QStringLiteral("201")});
        QVERIFY(f.connector->hasViewers());
        QVERIFY(f.begin());
        // The counts are set before the watchers start, so the first pass right after going live
        // sends 4 + 9 = 13.
        f.peer.setViews(f.videoOf(0), 4);
        f.peer.setViews(f.videoOf(1), 9);
        QSignalSpy counts(f.connector.get(), &PlatformConnector::viewerCount);
        for (const test::FacebookPeer::LiveVideo &video : f.peer.videos())
            f.peer.setStatus(video.id, QStringLiteral("LIVE"));
        QVERIFY(f.run(f.connector->confirmLive()));
        QTRY_COMPARE(counts.size(), 1);
        QCOMPARE(counts.last().first().toInt(), 13);

        // Viewers as text, then none given: no count for those passes, one warning.
        f.peer.setViews(f.videoOf(1), QStringLiteral("12"));
        QVERIFY(!f.clock.runUntil([&] { return counts.size() > 1; }, 15s));
        f.peer.setViews(f.videoOf(1), QJsonValue(QJsonValue::Undefined));
        QVERIFY(!f.clock.runUntil([&] { return counts.size() > 1; }, 15s));
        QCOMPARE(Log::dump().count(QStringLiteral("[facebook] viewer count: not given")), 1);
        f.peer.setViews(f.videoOf(1), 20);
        // With 20 given again, the next pass sends 4 + 20 = 24.
        QVERIFY(f.clock.runUntil([&] { return counts.size() == 2; }, 15s));
        QCOMPARE(counts.last().first().toInt(), 24);
        // Counts no service can mean are none given either: they can't add up to nonsense.
        f.peer.setViews(f.videoOf(0), 9e18);
        f.peer.setViews(f.videoOf(1), 9e18);
        QVERIFY(!f.clock.runUntil([&] { return counts.size() > 2; }, 15s));

        f.run(f.connector->endBroadcast());
        const qsizetype asked = f.peer.requests().size();
        // After the end, ten virtual minutes bring no request and no count, and leave no timer
        // running.
        f.clock.advance(10min);
        QCOMPARE(f.peer.requests().size(), asked);
        QCOMPARE(counts.size(), 2);
        QCOMPARE(f.clock.activeTimers(), 0);
    }

    // The end: each live video ended with its own token, Pages with theirs, and no token in any
    // address along the way.
    void endBroadcast()
    {
        LiveFixture f({QStringLiteral("me"), QStringLiteral("201"), QStringLiteral("202")});
        f.live();
        f.run(f.connector->endBroadcast());
        QCOMPARE(endedOf(f.peer), (QStringList{"7001", "7002", "7003"}));
        // The profile's video is ended with the user token, and each Page's video with the token
        // the peer's options give that Page.
        const QStringList tokens{f.token, *f.peer.options().pages.at(0).token, *f.peer.options().pages.at(1).token};
        for (int i = 0; i < 3; ++i) {
            const auto ends = f.peer.requestsFor("POST", "/v26.0/" + f.videoOf(i).toUtf8());
            // The last POST to each video is its end, and it carries that video's own token in the
            // form body.
            QCOMPARE(field(ends.last(), QStringLiteral("access_token")), tokens.at(i));
        }
        for (const test::LocalHttpRequest &request : f.peer.requests()) {
            // No request puts a token in its address. GETs carry it in an authorization header
            // instead.
            QVERIFY2(!request.target.contains("access_token="), request.target.constData());
            if (request.method == "GET")
                QVERIFY(request.header("authorization").has_value());
        }
        const QString log = Log::dump();
        for (const QString &token : tokens)
            QVERIFY(!log.contains(token));

        // Ending again sends nothing.
        const qsizetype asked = f.peer.requests().size();
        // A second end finds nothing running and sends no request.
        f.run(f.connector->endBroadcast());
        QCOMPARE(f.peer.requests().size(), asked);
    }

    // A quick restart: the first broadcast's watchers stop, only the new one's ask.
    void watchersBelongToTheirBroadcast()
    {
        LiveFixture f;
        f.live();
        const QString first = f.videoOf(0);
        // One second of live time lets the first broadcast's watchers start asking before the end.
        f.clock.advance(1s);
        f.run(f.connector->endBroadcast());
        f.live();
        // The peer keeps the first broadcast's video, so the new one is at index 1.
        const QString second = f.videoOf(1);
        const qsizetype firstAsked = f.peer.requestsFor("GET", "/v26.0/" + first.toUtf8() + "/comments").size();
        // During 60 s the old video's comments are never asked for again, while the new one is
        // asked at least 20 times, once every 3 s.
        QVERIFY(!f.clock.runUntil([] { return false; }, 60s));
        QCOMPARE(f.peer.requestsFor("GET", "/v26.0/" + first.toUtf8() + "/comments").size(), firstAsked);
        QVERIFY(f.peer.requestsFor("GET", "/v26.0/" + second.toUtf8() + "/comments").size() >= 20);
        f.run(f.connector->endBroadcast());
    }
};

// Builds a main without a GUI application. The moc include is needed because the Q_OBJECT class is
// declared in this file.
QTEST_GUILESS_MAIN(TestFacebookLive)
#include "test_facebook_live.moc"
