/*
 * Qt Test cases that drive AppController through whole broadcasts, using the fakes from
 * ControllerFixture in place of real services and the real encoder. Each test builds a Live
 * fixture and readies some of its connectors. It may shut gates or script results on the fakes,
 * then calls beamUp, stop or engine events. Afterwards it checks the fixture's journal of
 * connector calls, the fake engine's recorded calls and starts, and the controller's phases,
 * notices and chat. A shut gate holds a fake call open, so a test can look at the state in between
 * before it opens the gate. settle runs pending work without awaiting a task, and wait runs a task
 * to its end.
 */
#include "controller_fixture.h"

#include "core/log.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "task_await.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace beamup::test;
using namespace std::chrono_literals;

namespace {

using Text = std::optional<QString>;

// Builds a LiveNotice as a connector would report it; destinationEvents shows that a notice whose
// onlyFor names another label leaves the destination untouched.
LiveNotice notice(LiveNoticeKind kind, const QString &message = QString(), Text onlyFor = std::nullopt)
{
    LiveNotice made;
    made.kind = kind;
    made.message = message;
    made.onlyFor = std::move(onlyFor);
    return made;
}

// Three built-in destinations, YouTube, Facebook and Twitch, each ready by default.
struct Live : ControllerFixture {
    // The three builtIn calls run in this order, and that order looks like the order destinations
    // are shown and begun in: beginLoop readies tw, yt, fb yet expects the begins as yt, fb, tw.
    Live()
        : yt(builtIn("yt", "youtube", "YouTube"))
        , fb(builtIn("fb", "facebook", "Facebook"))
        , tw(builtIn("tw", "twitch", "Twitch"))
    {
    }
    // Keeps the fixture journal's lines that start with prefix, in journal order. A prefix of
    // "end" also matches "ended …" lines, so journalOf("end") returns both the end calls and their
    // answers.
    [[nodiscard]] QStringList journalOf(const QString &prefix) const
    {
        QStringList matching;
        for (const QString &line : journal) {
            if (line.startsWith(prefix))
                matching.append(line);
        }
        return matching;
    }
    // Snapshot of each live destination's phase in the controller's order, so index i here is the
    // same destination as liveDestinations().at(i).
    [[nodiscard]] QList<DestinationPhase> phases() const
    {
        QList<DestinationPhase> list;
        for (const LiveDestination &destination : controller->liveDestinations())
            list.append(destination.phase);
        return list;
    }
    // Tests set scripted results, gates and flags on these fakes before a run, and raise events
    // through them while it is live.
    FakeConnector &yt;
    FakeConnector &fb;
    FakeConnector &tw;
};

} // namespace

// Each slot pairs with an optional _data function whose rows QFETCH reads back, so one slot body
// runs once per row.
class TestControllerLive : public QObject {
    Q_OBJECT

private slots:
    // The begin loop: connectors begun one after another in shown order, failures kept as lines
    // for the notice, connectors set aside in a test run, and whether the engine starts at all.
    void beginLoop_data()
    {
        // failing holds the ids whose begin returns an error, and privateCapable the ids that can
        // do a private test. begun is the expected order of begin calls, targets the expected
        // number of engine targets, and notice the expected notice, or none.
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QStringList>("privateCapable");
        QTest::addColumn<bool>("testRun");
        QTest::addColumn<QStringList>("begun");
        QTest::addColumn<int>("targets");
        QTest::addColumn<Text>("notice");

        // A failure line is "<service name>: <error message>", built from the message each failing
        // connector is given below; several lines are joined by newlines in begin order.
        const QString ytLine = QStringLiteral("YouTube: The broadcast could not be created.");
        const QString twLine = QStringLiteral("Twitch: The broadcast could not be created.");
        QTest::newRow("all begin") << QStringList() << QStringList() << false << QStringList{"yt", "fb", "tw"} << 3
                                   << Text();
        QTest::newRow("first fails, the others go live")
            << QStringList{"yt"} << QStringList() << false << QStringList{"yt", "fb", "tw"} << 2 << Text(ytLine);
        QTest::newRow("two fail, lines in begin order")
            << QStringList{"yt", "tw"} << QStringList() << false << QStringList{"yt", "fb", "tw"} << 1
            << Text(ytLine + "\n" + twLine);
        // When every begin fails, no target is left, so the engine is never started, and the
        // notice carries all three lines.
        QTest::newRow("all fail: no engine start") << QStringList{"yt", "fb", "tw"} << QStringList() << false
                                                   << QStringList{"yt", "fb", "tw"} << 0
                                                   << Text(ytLine + "\nFacebook: The broadcast could not be created.\n" + twLine);
        // With only yt able to do a private test, fb and tw are never begun, and the notice names
        // the skipped ones and the one that can.
        QTest::newRow("test run sets aside those that can't")
            << QStringList() << QStringList{"yt"} << true << QStringList{"yt"} << 1
            << Text("Test run: skipped Facebook and Twitch — only YouTube can do a private test.");
        // The set-aside sentence comes before the failure lines. fb can do a private test but
        // fails, so only yt reaches the engine.
        QTest::newRow("test run: aside first, then failure lines")
            << QStringList{"fb"} << QStringList{"yt", "fb"} << true << QStringList{"yt", "fb"} << 1
            << Text("Test run: skipped Twitch — only YouTube can do a private test.\nFacebook: The broadcast could not "
                    "be created.");
    }
    void beginLoop()
    {
        QFETCH(QStringList, failing);
        QFETCH(QStringList, privateCapable);
        QFETCH(bool, testRun);
        QFETCH(QStringList, begun);
        QFETCH(int, targets);
        QFETCH(Text, notice);

        Live f;
        // Sets privateTest on every connector, true or false, so a row never inherits a flag. A
        // failing one gets an error whose detail "<id> said 500" is meant for the log, not the
        // notice.
        for (FakeConnector *connector : {&f.yt, &f.fb, &f.tw}) {
            if (failing.contains(connector->id()))
                connector->begin = Err::of(QStringLiteral("The broadcast could not be created."),
                                           {.detail = connector->id() + QStringLiteral(" said 500")});
            connector->privateTest = privateCapable.contains(connector->id());
        }
        // The order passed here is not the begin order; the begin order comes from the fixture
        // (see Live's constructor).
        AppController &c = f.readyToGo({&f.tw, &f.yt, &f.fb});
        // Set before beamUp, so the info handed to each begin carries the private-test choice.
        ControllerFixture::wait(c.setPrivateTest(testRun));
        QVERIFY(c.canBeamup());

        ControllerFixture::wait(c.beamUp());

        QStringList begins;
        // mid(6) drops "begin " and keeps the id: "begin fb" gives "fb".
        for (const QString &line : f.journalOf("begin "))
            begins.append(line.mid(6));
        QCOMPARE(begins, begun);
        // The engine starts exactly once when at least one target came back, and never when none
        // did.
        QCOMPARE(f.engine.count("start"), targets > 0 ? 1 : 0);
        if (targets > 0) {
            QCOMPARE(f.engine.starts.first().targets.size(), targets);
            QCOMPARE(c.liveDestinations().size(), targets);
            // yt is begun in every row, so lastInfo is always set here; it shows that the
            // private-test flag and the title reached the connector.
            QVERIFY(f.yt.lastInfo);
            QCOMPARE(f.yt.lastInfo->privateTest, testRun);
            QCOMPARE(f.yt.lastInfo->title, QStringLiteral("Storm chase"));
        }
        // The notice is an optional: none when there is nothing to report, as in the "all begin"
        // row.
        QCOMPARE(c.notice(), notice);
        // starting is cleared whether the begin stage succeeded or not.
        QVERIFY(!c.starting());
        // Each failure's detail reaches the log under the connector's id, while the user's notice
        // shows only the message.
        for (const QString &id : failing)
            QVERIFY2(Log::dump().contains(QStringLiteral("[app] %1 beginBroadcast: %1 said 500").arg(id)),
                     qPrintable(Log::dump()));
    }

    // Nothing came back and nothing was said: the fixed sentence.
    void noTargetsAndNoLines()
    {
        Live f;
        // A default BroadcastStart is a success with no targets and no message: no failure line is
        // made, so the controller falls back to its fixed sentence.
        f.yt.begin = BroadcastStart{};
        AppController &c = f.readyToGo({&f.yt});
        ControllerFixture::wait(c.beamUp());
        // With no targets the engine is not started, as in the all-fail row of beginLoop.
        QCOMPARE(f.engine.count("start"), 0);
        QCOMPARE(c.notice(), Text("Could not start the broadcast."));
    }

    // The engine gets the bitrate capped only by the destinations that began, the camera's mode,
    // the quality's rate and height, and a recording name that never overwrites an earlier one.
    void engineStartArguments_data()
    {
        // existing lists files created in the recordings folder before the start; recording is the
        // expected name, or none when recording is off.
        QTest::addColumn<bool>("record");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<Text>("recording");

        QTest::newRow("no recording") << false << QStringList() << Text();
        QTest::newRow("recording") << true << QStringList() << Text("Storm chase 2026-05-04 21-00");
        // A file with the base name already taken leads to " (2)". In the next row, with a "part
        // 2" file and a "(2)" file present, the expected name moves on to " (3)".
        QTest::newRow("same minute as an earlier recording")
            << true << QStringList{"Storm chase 2026-05-04 21-00.mp4"} << Text("Storm chase 2026-05-04 21-00 (2)");
        QTest::newRow("a later part of an earlier recording")
            << true << QStringList{"Storm chase 2026-05-04 21-00 part 2.mp4", "Storm chase 2026-05-04 21-00 (2).mp4"}
            << Text("Storm chase 2026-05-04 21-00 (3)");
    }
    void engineStartArguments()
    {
        QFETCH(bool, record);
        QFETCH(QStringList, existing);
        QFETCH(Text, recording);

        Live f;
        // fb fails, so only tw begins; the bitrate must then be capped by twitch alone, not by the
        // failed destination.
        f.fb.begin = Err::of(QStringLiteral("No page."));
        AppController &c = f.readyToGo({&f.fb, &f.tw});
        ControllerFixture::wait(c.setRecordEnabled(record));
        // mkpath makes the folder if needed. Opening each path WriteOnly creates an empty file,
        // which is enough to occupy the name.
        QDir().mkpath(f.recordingsFolder());
        for (const QString &name : existing) {
            QFile file(QDir(f.recordingsFolder()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        ControllerFixture::wait(c.beamUp());

        QCOMPARE(f.engine.starts.size(), 1);
        const FakeEngine::StartCall &start = f.engine.starts.first();
        // The expectation uses the same bitrateFor function. That checks which services the
        // controller passes in, not the arithmetic.
        const StreamQuality::Bitrate expected = StreamQuality::bitrateFor(c.quality(), {"twitch"});
        QCOMPARE(start.bitrateKbps, expected.kbps);
        QCOMPARE(start.camera, CaptureDevice::testPicture());
        QCOMPARE(start.mic, CaptureDevice::silence());
        QCOMPARE(start.fps, 30);
        QCOMPARE(start.maxHeight, 1080);
        // The mode is the one picked from the test picture's modes for 1080 lines at 30 fps,
        // matching maxHeight and fps above.
        QCOMPARE(start.mode, CameraModes::pick(CameraProbe::testPicture().modes, 1080, 30));
        QCOMPARE(start.recordingName, recording);
        QCOMPARE(start.targets, QList<StreamTarget>{f.tw.target("Twitch")});
        // limitedBy is set only when a service capped the rate, and only then is the capping
        // logged.
        if (expected.limitedBy)
            QVERIFY(Log::dump().contains(QStringLiteral("[app] quality p1080f30, %1k (capped by twitch)").arg(expected.kbps)));
    }

    // Confirmations arrive at the same time and each updates its own destinations as it comes.
    void confirmations()
    {
        Live f;
        // fb comes back with two targets (Page A and Page B), a waiting message and two URLs to
        // open. tw comes back with one target, its own link and one URL to open.
        BroadcastStart waiting;
        waiting.targets = {f.fb.target("Page A"), f.fb.target("Page B")};
        waiting.waitingMessage = QStringLiteral("Press Go live on Facebook.");
        waiting.openAfterStart = {QUrl("https://127.0.0.1/fb/live"), QUrl("https://127.0.0.1/shared")};
        f.fb.begin = waiting;
        BroadcastStart linked;
        linked.targets = {f.tw.target("Twitch")};
        linked.openAfterStart = {QUrl("https://127.0.0.1/shared")};
        linked.link = QUrl("https://127.0.0.1/tw/dashboard");
        f.tw.begin = linked;
        // yt's confirmation will fail. The shut gates keep yt's and tw's confirmations pending, so
        // the phases in between can be read.
        f.yt.confirmed = Err::of(QStringLiteral("YouTube didn't show the stream."));
        f.yt.confirmGate.shut = true;
        f.tw.confirmGate.shut = true;
        AppController &c = f.readyToGo({&f.yt, &f.fb, &f.tw});

        // The flow is kept, not awaited, so it can be checked while it runs; settle only runs what
        // is ready.
        auto flow = c.beamUp();
        ControllerFixture::settle();
        // All three confirm calls have begun before any has answered, so confirmations run side by
        // side rather than one after another.
        QCOMPARE(f.journalOf("confirm "), (QStringList{"confirm yt", "confirm fb", "confirm tw"}));
        QVERIFY(c.starting());
        // Four destinations in order yt, fb Page A, fb Page B, tw. fb's two targets wait on the
        // user because of its waiting message, while the gated yt and tw are still starting.
        QCOMPARE(f.phases(), (QList<DestinationPhase>{DestinationPhase::starting, DestinationPhase::waitingOnYou,
                                                      DestinationPhase::waitingOnYou, DestinationPhase::starting}));
        QCOMPARE(c.liveDestinations().at(1).message, Text("Press Go live on Facebook."));
        // fb gave no link of its own, and its destination shows the first of its URLs to open;
        // tw's shows the link it gave.
        QCOMPARE(c.liveDestinations().at(1).link, std::optional<QUrl>(QUrl("https://127.0.0.1/fb/live")));
        QCOMPARE(c.liveDestinations().at(3).link, std::optional<QUrl>(QUrl("https://127.0.0.1/tw/dashboard")));
        // While tw's confirmation is held, the opened list holds fb's two URLs in their given
        // order.
        QCOMPARE(f.opened, (QList<QUrl>{QUrl("https://127.0.0.1/fb/live"), QUrl("https://127.0.0.1/shared")}));

        // Releasing only tw turns it live while yt is still pending, so the controller stays
        // starting until every confirmation has answered.
        f.tw.confirmGate.open();
        ControllerFixture::settle();
        QCOMPARE(f.phases().at(3), DestinationPhase::live);
        QVERIFY(c.starting());
        f.yt.confirmGate.open();
        ControllerFixture::wait(std::move(flow));

        QVERIFY(!c.starting());
        // yt's failed confirmation leaves it needing attention, with the error as its message;
        // fb's destinations still wait on the user.
        QCOMPARE(f.phases(), (QList<DestinationPhase>{DestinationPhase::attention, DestinationPhase::waitingOnYou,
                                                      DestinationPhase::waitingOnYou, DestinationPhase::live}));
        QCOMPARE(c.liveDestinations().at(0).message, Text("YouTube didn't show the stream."));
        // markLive changes only the destination passed in: its message is cleared, and fb's other
        // page keeps waiting.
        c.markLive(c.liveDestinations().at(2));
        QCOMPARE(f.phases().at(2), DestinationPhase::live);
        QCOMPARE(c.liveDestinations().at(2).message, Text());
        QCOMPARE(f.phases().at(1), DestinationPhase::waitingOnYou);
        // A failed confirmation shows on its destination, not as the controller's notice.
        QCOMPARE(c.notice(), Text());
    }

    // A destination shows as live once its service has confirmed the broadcast and the upload
    // reaches it, in either order; until both, it is starting.
    void liveOnceReached_data()
    {
        // confirmedFirst chooses whether the confirmation comes before the upload reaches tw;
        // reached chooses whether it ever reaches it; phase is tw's final phase.
        QTest::addColumn<bool>("confirmedFirst");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<DestinationPhase>("phase");
        QTest::newRow("confirmed, then reached") << true << true << DestinationPhase::live;
        QTest::newRow("reached, then confirmed") << false << true << DestinationPhase::live;
        QTest::newRow("confirmed, never reached") << true << false << DestinationPhase::starting;
    }

    void liveOnceReached()
    {
        QFETCH(bool, confirmedFirst);
        QFETCH(bool, reached);
        QFETCH(DestinationPhase, phase);
        Live f;
        // Engine target 1 (tw) is not reached at the start while target 0 (yt) is, so yt goes live
        // as soon as its ungated confirmation answers.
        f.engine.unreached = {1};
        f.tw.confirmGate.shut = true;
        AppController &c = f.readyToGo({&f.yt, &f.tw});

        auto flow = c.beamUp();
        ControllerFixture::settle();
        QCOMPARE(f.phases(), (QList<DestinationPhase>{DestinationPhase::live, DestinationPhase::starting}));
        // Confirmation alone leaves tw starting because the upload has not reached it yet.
        if (confirmedFirst) {
            f.tw.confirmGate.open();
            ControllerFixture::settle();
            QCOMPARE(f.phases().at(1), DestinationPhase::starting);
        }
        if (reached) {
            // Reaching turns tw live only if it was already confirmed; otherwise it stays starting
            // until the confirmation below.
            f.engine.reachTarget(1);
            QCOMPARE(f.phases().at(1), confirmedFirst ? DestinationPhase::live : DestinationPhase::starting);
        }
        // Releases the confirmation in the rows that did not release it earlier. In the
        // never-reached row, the flow then ends with tw still starting.
        f.tw.confirmGate.open();
        ControllerFixture::wait(std::move(flow));
        QCOMPARE(f.phases(), (QList<DestinationPhase>{DestinationPhase::live, phase}));
    }

    // What the engine's destination events and the connectors' notices do to one destination.
    void destinationEvents_data()
    {
        // events are row strings that destinationEvents turns into fake engine calls or tw
        // notices; phase and message are what tw (index 1) must end with.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<DestinationPhase>("phase");
        QTest::addColumn<Text>("message");

        // "The others are still live." is added because yt stays receiving in every row.
        const Text lost("Lost the connection to Twitch. It stays off until your next broadcast. The others are still live.");
        const Text dropped("The connection to Twitch dropped. Reconnecting…");
        QTest::newRow("failed") << QStringList{"failed"} << DestinationPhase::failed << lost;
        QTest::newRow("reconnecting") << QStringList{"reconnecting"} << DestinationPhase::reconnecting << dropped;
        QTest::newRow("back after reconnecting") << QStringList{"reconnecting", "recovered"} << DestinationPhase::live
                                                 << Text();
        QTest::newRow("back after failing") << QStringList{"failed", "recovered"} << DestinationPhase::live << Text();
        // Once failed, tw ignores reconnecting and both kinds of service notice.
        QTest::newRow("failed stays failed") << QStringList{"failed", "reconnecting", "notice live", "notice attention"}
                                             << DestinationPhase::failed << lost;
        QTest::newRow("notice while reconnecting is ignored")
            << QStringList{"reconnecting", "notice attention"} << DestinationPhase::reconnecting << dropped;
        QTest::newRow("recovered does nothing to attention")
            << QStringList{"notice attention", "recovered"} << DestinationPhase::attention << Text("Check Twitch.");
        QTest::newRow("notice live") << QStringList{"notice attention", "notice live"} << DestinationPhase::live << Text();
        // Target 7 belongs to nobody, so the event changes no destination.
        QTest::newRow("an index nobody has") << QStringList{"failed 7"} << DestinationPhase::live << Text();
        QTest::newRow("a notice for another label")
            << QStringList{"notice attention for Other"} << DestinationPhase::live << Text();
        // Nothing reconnects a destination that nothing gets through to: it is held up, not
        // reconnecting, until it takes the broadcast again.
        const Text heldUp("Nothing is getting through to Twitch right now. It carries on by itself once the connection is "
                          "back; after a minute without it, Twitch is dropped.");
        QTest::newRow("held up") << QStringList{"held up"} << DestinationPhase::heldUp << heldUp;
        QTest::newRow("back after being held up") << QStringList{"held up", "recovered"} << DestinationPhase::live << Text();
        QTest::newRow("notice while held up is ignored")
            << QStringList{"held up", "notice live"} << DestinationPhase::heldUp << heldUp;
        QTest::newRow("held up, then dropped") << QStringList{"held up", "failed"} << DestinationPhase::failed << lost;
        const Text tooSlow("Your upload can't keep up with Twitch, so viewers there miss moments of the broadcast.");
        QTest::newRow("too slow") << QStringList{"too slow"} << DestinationPhase::tooSlow << tooSlow;
        QTest::newRow("keeps up again") << QStringList{"too slow", "keeps up"} << DestinationPhase::live << Text();
        QTest::newRow("too slow, then held up") << QStringList{"too slow", "held up"} << DestinationPhase::heldUp << heldUp;
        QTest::newRow("too slow, held up, back") << QStringList{"too slow", "held up", "recovered"}
                                                 << DestinationPhase::live << Text();
        QTest::newRow("too slow, then dropped") << QStringList{"too slow", "failed"} << DestinationPhase::failed << lost;
        QTest::newRow("keeping up after a drop changes nothing")
            << QStringList{"too slow", "failed", "keeps up"} << DestinationPhase::failed << lost;
        QTest::newRow("the service saying live leaves too slow")
            << QStringList{"too slow", "notice live"} << DestinationPhase::tooSlow << tooSlow;
        QTest::newRow("a notice of the service while too slow")
            << QStringList{"too slow", "notice attention", "keeps up"} << DestinationPhase::attention
            << Text("Check Twitch.");
        // Too slow is taken only from a live destination; while reconnecting it is ignored.
        QTest::newRow("too slow only while live")
            << QStringList{"reconnecting", "too slow"} << DestinationPhase::reconnecting << dropped;
        QTest::newRow("keeping up leaves another sentence")
            << QStringList{"notice attention", "keeps up"} << DestinationPhase::attention << Text("Check Twitch.");
        // Back after nothing got through: its viewers are told what they missed, until its next
        // news; a moment missed is no news.
        const Text back("Twitch is back. Viewers there missed 12 s of the broadcast.");
        // missed 12300 is reported as "missed 12 s" when tw comes back; missed 300 gives no
        // sentence at all.
        QTest::newRow("back having missed 12 s") << QStringList{"held up", "missed 12300", "recovered"}
                                                 << DestinationPhase::live << back;
        QTest::newRow("back having missed nothing") << QStringList{"held up", "missed 300", "recovered"}
                                                    << DestinationPhase::live << Text();
        QTest::newRow("back, then too slow") << QStringList{"held up", "missed 12300", "recovered", "too slow"}
                                             << DestinationPhase::tooSlow << tooSlow;
        // The time missed is reported once: a second hold-up and recovery with no new missed time
        // leave no message.
        QTest::newRow("what was missed before counts once")
            << QStringList{"held up", "missed 12300", "recovered", "held up", "recovered"} << DestinationPhase::live << Text();
        // Beamup's own sending part ended: its own fault, not the connection's.
        const Text senderEnded("Beamup stopped sending to Twitch because of a fault of its own, not of your connection. "
                               "It stays off until your next broadcast. The others are still live.");
        // SenderEnd::fault fails the destination with the sentence that blames Beamup, and a later
        // output failure keeps that sentence.
        QTest::newRow("the sending part ended") << QStringList{"sender ended"} << DestinationPhase::failed << senderEnded;
        QTest::newRow("the sending part ended, then the output failed")
            << QStringList{"sender ended", "failed"} << DestinationPhase::failed << senderEnded;
        // An ingest that refuses the stream is asked again: the user learns what to check, and the
        // destination goes live once the ingest takes it.
        const Text refused("Twitch refused the stream. Check its stream key, and that it isn't already live from somewhere "
                           "else. Beamup keeps asking, so it goes live once Twitch takes it.");
        // A refusal holds the destination up rather than failing it, since the ingest keeps being
        // asked; a later hold-up replaces the refusal sentence.
        QTest::newRow("refused") << QStringList{"refused"} << DestinationPhase::heldUp << refused;
        QTest::newRow("refused, then taken") << QStringList{"refused", "missed 12300", "recovered"}
                                             << DestinationPhase::live << back;
        QTest::newRow("held up, then refused") << QStringList{"held up", "refused"} << DestinationPhase::heldUp << refused;
        QTest::newRow("refused, then held up") << QStringList{"refused", "held up"} << DestinationPhase::heldUp << heldUp;
        QTest::newRow("a notice while refused is ignored")
            << QStringList{"refused", "notice live"} << DestinationPhase::heldUp << refused;
        QTest::newRow("refused after a drop changes nothing") << QStringList{"failed", "refused"} << DestinationPhase::failed << lost;
        // A destination the sending part gave up is told why, whichever of its output's failure
        // and the reason comes first; only a fault of the sending part itself is said to be one.
        const QString stays(" It stays off until your next broadcast. The others are still live.");
        const Text badAddress("Beamup can't send to Twitch. The server address has no host name." + stays);
        const Text unreachable("Beamup couldn't reach the server of Twitch, or it didn't answer as a streaming server does. "
                               "Check its server address." + stays);
        const Text refusedForGood("Twitch refused the stream. Check its stream key, and that it isn't already live from "
                                  "somewhere else." + stays);
        const Text gone("Nothing got through to Twitch for a minute, so it was dropped." + stays);
        QTest::newRow("given up: its address") << QStringList{"closed address"} << DestinationPhase::failed << badAddress;
        QTest::newRow("given up: unreachable") << QStringList{"closed unreachable"} << DestinationPhase::failed << unreachable;
        QTest::newRow("given up: refused") << QStringList{"refused", "closed refused"} << DestinationPhase::failed
                                           << refusedForGood;
        QTest::newRow("given up: gone") << QStringList{"held up", "closed gone"} << DestinationPhase::failed << gone;
        QTest::newRow("the output failed, then why it was given up")
            << QStringList{"failed", "closed gone"} << DestinationPhase::failed << gone;
        QTest::newRow("given up, then its output failed")
            << QStringList{"closed unreachable", "failed"} << DestinationPhase::failed << unreachable;
        // A second give-up keeps the first reason, but a recovery in between clears it, so the
        // next give-up shows its own reason.
        QTest::newRow("given up twice: the first reason stands")
            << QStringList{"closed gone", "sender ended"} << DestinationPhase::failed << gone;
        QTest::newRow("given up, back, given up again")
            << QStringList{"closed gone", "recovered", "closed unreachable"} << DestinationPhase::failed << unreachable;
    }
    void destinationEvents()
    {
        QFETCH(QStringList, events);
        QFETCH(DestinationPhase, phase);
        QFETCH(Text, message);

        Live f;
        // Every row starts from yt and tw both live; the events below touch tw only, except
        // "failed 7".
        AppController &c = f.readyToGo({&f.yt, &f.tw});
        ControllerFixture::wait(c.beamUp());
        QCOMPARE(f.phases(), (QList<DestinationPhase>{DestinationPhase::live, DestinationPhase::live}));

        for (const QString &event : events) {
            // An event string that matches no branch does nothing, so a mistyped event shows up
            // only as an unexpected final phase.
            if (event == "failed")
                f.engine.failTarget(1);
            else if (event == "failed 7")
                f.engine.failTarget(7);
            else if (event == "reconnecting")
                f.engine.reconnectTarget(1);
            else if (event == "recovered")
                f.engine.recoverTarget(1);
            else if (event.startsWith("missed "))
                f.engine.missTarget(1, event.mid(7).toLongLong());
            else if (event == "sender ended")
                f.engine.endSenderOf(1, SenderEnd::fault);
            else if (event == "closed address")
                f.engine.endSenderOf(1, SenderEnd::address, "The server address has no host name.");
            else if (event == "closed unreachable")
                f.engine.endSenderOf(1, SenderEnd::unreachable);
            else if (event == "closed refused")
                f.engine.endSenderOf(1, SenderEnd::refused);
            else if (event == "closed gone")
                f.engine.endSenderOf(1, SenderEnd::gone);
            else if (event == "refused")
                f.engine.refuseTarget(1);
            else if (event == "held up")
                f.engine.holdUpTarget(1);
            else if (event == "too slow")
                f.engine.slowTarget(1, true);
            else if (event == "keeps up")
                f.engine.slowTarget(1, false);
            else if (event == "notice live")
                f.tw.notice(notice(LiveNoticeKind::live));
            else if (event == "notice attention")
                f.tw.notice(notice(LiveNoticeKind::attention, "Check Twitch."));
            else if (event == "notice attention for Other")
                f.tw.notice(notice(LiveNoticeKind::attention, "Check Twitch.", "Other"));
        }

        // Only tw's phase and message are under test; yt at index 0 must stay live in every row.
        QCOMPARE(f.phases().at(1), phase);
        QCOMPARE(c.liveDestinations().at(1).message, message);
        QCOMPARE(f.phases().at(0), DestinationPhase::live);
    }

    // When the last destination still receiving drops, no sentence claims that others are live and
    // the controller says that the broadcast reaches nobody; the encoder (and with it the
    // recording) goes on until the user ends it. One that comes back makes the others' sentences
    // true again.
    void lastDestinationDrops_data()
    {
        // messages holds the expected message for each destination in order yt, tw; receiving is
        // the expected receivingCount.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QList<Text>>("messages");
        QTest::addColumn<int>("receiving");

        const Text youTubeLost("Lost the connection to YouTube. It stays off until your next broadcast.");
        const Text twitchLost("Lost the connection to Twitch. It stays off until your next broadcast.");
        const Text othersLive(" The others are still live.");
        // With yt still receiving, tw's lost sentence carries the others-live suffix.
        QTest::newRow("one of two drops") << QStringList{"failed 1"} << QList<Text>{Text(), *twitchLost + *othersLive} << 1;
        // With both dropped, neither sentence claims others are live, and nobody is reached.
        QTest::newRow("both drop") << QStringList{"failed 1", "failed 0"} << QList<Text>{youTubeLost, twitchLost} << 0;
        // tw coming back makes yt's sentence true again, so the suffix returns to it, and tw's
        // message is cleared.
        QTest::newRow("both drop, one comes back")
            << QStringList{"failed 1", "failed 0", "recovered 1"} << QList<Text>{*youTubeLost + *othersLive, Text()} << 1;
        // A reconnecting yt still counts as receiving: the count stays 1 and tw keeps the suffix.
        QTest::newRow("one drops, the other reconnects")
            << QStringList{"failed 1", "reconnecting 0"}
            << QList<Text>{Text("The connection to YouTube dropped. Reconnecting…"), *twitchLost + *othersLive} << 1;
    }
    void lastDestinationDrops()
    {
        QFETCH(QStringList, events);
        QFETCH(QList<Text>, messages);
        QFETCH(int, receiving);

        Live f;
        AppController &c = f.readyToGo({&f.yt, &f.tw});
        ControllerFixture::wait(c.beamUp());
        // Clearing the engine's calls lets the check below prove that dropped destinations make no
        // engine call, such as a stop.
        f.engine.calls.clear();
        QSignalSpy changes(&c, &AppController::changed);

        for (const QString &event : events) {
            // section(' ', 1) reads the index after the space: "failed 1" gives 1. An event that
            // is neither failed nor reconnecting is taken as a recovery.
            const int index = event.section(' ', 1).toInt();
            if (event.startsWith("failed"))
                f.engine.failTarget(index);
            else if (event.startsWith("reconnecting"))
                f.engine.reconnectTarget(index);
            else
                f.engine.recoverTarget(index);
        }
        ControllerFixture::settle();

        QList<Text> shown;
        for (const LiveDestination &destination : c.liveDestinations())
            shown.append(destination.message);
        QCOMPARE(shown, messages);
        QCOMPARE(c.receivingCount(), receiving);
        QCOMPARE(c.reachesNobody(), receiving == 0);
        // changed is emitted once per event, matching the number of events in the row.
        QCOMPARE(changes.size(), events.size());
        // The broadcast goes on until the user ends it.
        QCOMPARE(c.status().phase, LivePhase::live);
        // No engine call, no connector end and no notice: the broadcast keeps running while it
        // reaches nobody.
        QCOMPARE(f.engine.calls, QStringList());
        QCOMPARE(f.journalOf("end"), QStringList());
        QCOMPARE(c.notice(), Text());
    }

    // Whether the broadcast's picture is upright only: from the destinations' presets while they
    // begin, from their targets once begun, and no longer once the broadcast has ended.
    void uprightBroadcast_data()
    {
        // instagram adds a custom RTMP destination from the Instagram preset, youTube readies yt,
        // and upright is the expected answer while live.
        QTest::addColumn<bool>("instagram");
        QTest::addColumn<bool>("youTube");
        QTest::addColumn<bool>("upright");

        QTest::newRow("an upright service alone") << true << false << true;
        QTest::newRow("an upright and a landscape service") << true << true << false;
        QTest::newRow("a landscape service alone") << false << true << false;
    }
    void uprightBroadcast()
    {
        QFETCH(bool, instagram);
        QFETCH(bool, youTube);
        QFETCH(bool, upright);

        Live f;
        // Without yt no connector is readied, so the Instagram destination (when added) is the
        // only one.
        AppController &c = youTube ? f.readyToGo({&f.yt}) : f.readyToGo({});
        if (instagram) {
            // The draft is saved with a key and server address, then handed over to
            // commitDestination through release, which gives up unique_ptr's ownership.
            std::unique_ptr<CustomRtmpConnector> draft = c.draftDestination(DestinationPreset::instagram());
            QVERIFY(QCoro::waitFor(draft->save("instagram-key", std::nullopt, QString("rtmps://127.0.0.1/rtmp"))));
            QVERIFY(ControllerFixture::wait(c.commitDestination(draft.release())));
        }
        QVERIFY(c.canBeamup());
        // Holding yt's begin and then the engine start lets uprightBroadcast be read first while
        // presets decide it and then once targets do.
        f.yt.beginGate.shut = true;
        f.engine.startGate.shut = true;

        QCoro::Task<> going = c.beamUp();
        ControllerFixture::settle();
        QVERIFY(c.starting());
        QCOMPARE(c.uprightBroadcast(), upright);
        f.yt.beginGate.open();
        ControllerFixture::settle();
        QCOMPARE(c.uprightBroadcast(), upright);
        f.engine.startGate.open();
        ControllerFixture::wait(std::move(going));
        QCOMPARE(c.status().phase, LivePhase::live);
        QCOMPARE(c.uprightBroadcast(), upright);
        // The Instagram target is the last one passed to the engine, and only it is marked
        // upright.
        QCOMPARE(f.engine.starts.last().targets.last().upright, instagram);

        ControllerFixture::wait(c.stop());
        // After the stop, the broadcast no longer counts as upright whatever it was.
        QVERIFY(!c.uprightBroadcast());
    }

    // An event sent while the engine starts, before the live destinations exist, is not lost.
    void eventsDuringTheEngineStart()
    {
        Live f;
        AppController &c = f.readyToGo({&f.yt, &f.tw});
        // duringStart runs inside the fake engine start, so the failure of target 1 arrives before
        // the controller has built its live destinations.
        f.engine.duringStart = [&] { f.engine.failTarget(1); };
        ControllerFixture::wait(c.beamUp());
        // The early event is still applied: tw ends up failed with the usual lost sentence.
        QCOMPARE(f.phases(), (QList<DestinationPhase>{DestinationPhase::live, DestinationPhase::failed}));
        QCOMPARE(c.liveDestinations().at(1).message,
                 Text("Lost the connection to Twitch. It stays off until your next broadcast. The others are still live."));
    }

    // stopsEndedWaits adds a second waiter, stopsEnded, next to the stop.
    void aStopEndsWithTheController_data()
    {
        // Who waits besides the stop: nobody, or the wait for the stops to end (as on quitting).
        QTest::addColumn<bool>("stopsEndedWaits");
        QTest::newRow("a stop waiting for a destination's end") << false;
        QTest::newRow("and the wait for the stops") << true;
    }
    // A stop still waiting for a destination's end when the controller goes (as when the program
    // ends) ends at once with it, and so does the wait for the stops: nothing is left waiting.
    void aStopEndsWithTheController()
    {
        QFETCH(bool, stopsEndedWaits);
        Live f;
        AppController &c = f.readyToGo({&f.yt});
        ControllerFixture::wait(c.beamUp());
        f.yt.endGate.shut = true;
        // Started begins each task and reports through done() whether it has finished, without an
        // event loop being turned.
        const test::Started<void> stopping(c.stop());
        std::optional<test::Started<void>> stopsEnded;
        if (stopsEndedWaits)
            stopsEnded.emplace(c.stopsEnded());
        ControllerFixture::settle();
        // yt's end call is held at its gate, so the stop cannot finish.
        QCOMPARE(f.yt.endGate.waiting, 1);
        QVERIFY(!stopping.done());

        // Destroying the controller must finish both waiters within this call, since nothing runs
        // the event loop afterwards.
        f.controller.reset();
        // At once: when the program ends, no event loop turns again.
        QVERIFY(stopping.done());
        QVERIFY(!stopsEnded || stopsEnded->done());
        // The fake connector's end still answers after the controller is gone, and its answer
        // reaches the journal.
        f.yt.endGate.open();
        ControllerFixture::settle();
        QCOMPARE(f.journalOf("end"), (QStringList{"end yt", "ended yt"}));
    }

    // A stop during the begin stage: the call under way finishes, no further one begins, the
    // begun ones end one after another, the encoder never starts, and the stop completes only
    // after all of that.
    void stopWhileBeginning()
    {
        Live f;
        AppController &c = f.readyToGo({&f.yt, &f.fb, &f.tw});
        // fb's begin is held open. Clearing the journal lets the comparison below see only this
        // flow's entries.
        f.fb.beginGate.shut = true;
        f.journal.clear();
        auto flow = c.beamUp();
        ControllerFixture::settle();
        // yt has begun and fb's begin is under way, so tw has not been begun yet.
        QCOMPARE(f.journalOf("begin "), (QStringList{"begin yt", "begin fb"}));

        bool stopped = false;
        // Named, so that the coroutine's captures outlive this statement.
        const auto stopAndNote = [&]() -> QCoro::Task<> {
            co_await c.stop();
            stopped = true;
        };
        auto stopping = stopAndNote();
        ControllerFixture::settle();
        // The stop does not finish while fb's begin is still pending.
        QVERIFY(!stopped);

        f.fb.beginGate.open();
        ControllerFixture::wait(std::move(stopping));
        QVERIFY(stopped);
        // tw is never begun. yt and fb end one after another: each end's answer comes before the
        // next end is called.
        QCOMPARE(f.journal, (QStringList{"begin yt", "begun yt", "begin fb", "begun fb", "end yt", "ended yt",
                                         "end fb", "ended fb"}));
        QCOMPARE(f.engine.count("start"), 0);
        QCOMPARE(c.notice(), Text());
        QVERIFY(!c.starting());
        // The begin flow also finishes once the stop has done its work.
        ControllerFixture::wait(std::move(flow));
    }

    // A stop while the camera is probed before the engine start: the encoder never starts.
    void stopDuringTheCameraProbe()
    {
        Live f;
        f.engine.probeGate.shut = true;
        AppController &c = f.readyToGo({&f.yt});
        QVERIFY(!c.cameraModeKnown());
        QVERIFY(c.canBeamup());
        f.journal.clear();

        auto flow = c.beamUp();
        ControllerFixture::settle();
        // The probe gate holds two calls at this point, and the stop comes while they are held.
        QCOMPARE(f.engine.probeGate.waiting, 2);
        auto stopping = c.stop();
        ControllerFixture::settle();
        f.engine.probeGate.open();
        ControllerFixture::wait(std::move(stopping));

        QCOMPARE(f.engine.count("start"), 0);
        // yt had already begun before the probe, so it is ended; the engine is never started.
        QCOMPARE(f.journal, (QStringList{"begin yt", "begun yt", "end yt", "ended yt"}));
        QVERIFY(!c.starting());
        ControllerFixture::wait(std::move(flow));
    }

    // A start that ends while still starting gives the preview and the meter back; the connectors
    // begun are ended one after another.
    void startEndsBeforeLive_data()
    {
        // how picks the way the start ends: the engine refuses, a stop comes while the start is
        // held, or the engine reports a failure during the start. notice is what the user is then
        // told.
        QTest::addColumn<QString>("how");
        QTest::addColumn<Text>("notice");

        QTest::newRow("engine refuses") << "refuse" << Text("You are already live.");
        QTest::newRow("stop during the engine start") << "stop" << Text();
        QTest::newRow("engine fails during the start") << "engine fails" << Text("It broke.");
    }
    void startEndsBeforeLive()
    {
        QFETCH(QString, how);
        QFETCH(Text, notice);

        Live f;
        AppController &c = f.readyToGo({&f.yt, &f.tw});
        if (how == "refuse")
            f.engine.startResult = Err::of(QStringLiteral("You are already live."));
        if (how == "engine fails")
            f.engine.duringStart = [&] { f.engine.report(LivePhase::failed, QStringLiteral("It broke.")); };
        f.engine.startGate.shut = how == "stop";
        // Clearing the calls makes the "start" found below the one from this flow.
        f.engine.calls.clear();

        auto flow = c.beamUp();
        ControllerFixture::settle();
        std::optional<QCoro::Task<>> stopping;
        if (how == "stop") {
            QCOMPARE(f.engine.startGate.waiting, 1);
            stopping.emplace(c.stop());
            ControllerFixture::settle();
            f.engine.startGate.open();
            ControllerFixture::wait(std::move(*stopping));
        }
        ControllerFixture::wait(std::move(flow));

        QVERIFY(!c.starting());
        // No live destination is left after a start that never went live.
        QCOMPARE(c.liveDestinations(), QList<LiveDestination>());
        QCOMPARE(c.notice(), notice);
        // In every row the begun connectors end one after another, yt then tw.
        QCOMPARE(f.journalOf("end"), (QStringList{"end yt", "ended yt", "end tw", "ended tw"}));
        // The row where the engine fails during its start is left out of this check.
        if (how != "engine fails")
            QCOMPARE(f.engine.count("encoder running"), 0);
        // Takes the engine calls from this flow's start onward; preview and meter calls among them
        // show the controller took both back.
        const QStringList afterStart = f.engine.calls.mid(f.engine.calls.indexOf("start"));
        QVERIFY2(afterStart.contains("preview beamup:test-picture"), qPrintable(afterStart.join(", ")));
        QVERIFY2(afterStart.contains("meter beamup:silence"), qPrintable(afterStart.join(", ")));
    }

    // The engine fails while live: its sentence is the notice, the destinations end at once, the
    // viewers go, the comments stay and the meter comes back.
    void engineFailsWhileLive()
    {
        Live f;
        // chat and viewer counts are on, and yt's end is held so the order of end calls can be
        // seen.
        f.yt.chat = true;
        f.yt.viewers = true;
        f.tw.viewers = true;
        AppController &c = f.readyToGo({&f.yt, &f.tw});
        f.yt.endGate.shut = true;
        ControllerFixture::wait(c.beamUp());
        QVERIFY(c.hasChat());
        f.yt.say(ChatMessage::comment("youtube", "Ann", "Nice storm"));
        f.tw.viewing(4);
        f.yt.viewing(12);
        f.tw.viewing(5);
        // A destination's newer count replaces its earlier one: tw's 4 becomes 5.
        QCOMPARE(c.viewers(), (QList<ViewerCount>{{"tw", 5, "twitch"}, {"yt", 12, "youtube"}}));
        f.engine.calls.clear();

        f.engine.report(LivePhase::failed, QStringLiteral("None of your destinations would accept the stream."));
        // On the engine's failure every destination's end is called at once: tw's end answers
        // while yt's is still held.
        QCOMPARE(f.journalOf("end"), (QStringList{"end yt", "end tw", "ended tw"}));
        f.yt.endGate.open();
        ControllerFixture::settle();

        QCOMPARE(c.notice(), Text("None of your destinations would accept the stream."));
        QCOMPARE(c.liveDestinations(), QList<LiveDestination>());
        QCOMPARE(c.viewers(), QList<ViewerCount>());
        QCOMPARE(c.chat().size(), 1);
        QVERIFY(!c.hasChat());
        // After the failure the only engine call is the meter being given back.
        QCOMPARE(f.engine.calls, QStringList{"meter beamup:silence"});
        // Nothing of the ended broadcast reaches the controller any more.
        f.yt.say(ChatMessage::comment("youtube", "Bob", "late"));
        f.yt.viewing(3);
        QCOMPARE(c.chat().size(), 1);
        QCOMPARE(c.viewers(), QList<ViewerCount>());
    }

    void endsBegunByAFailureAreWaitedFor_data()
    {
        QTest::addColumn<bool>("stopAfter");
        QTest::newRow("a stop after the failure") << true;
        QTest::newRow("closing the window after the failure") << false;
    }

    // A broadcast that failed while live ends its destinations with nobody waiting; a stop, or a
    // window close that waits for the stops, still ends only once they have answered.
    void endsBegunByAFailureAreWaitedFor()
    {
        QFETCH(bool, stopAfter);
        Live f;
        AppController &c = f.readyToGo({&f.yt, &f.tw});
        ControllerFixture::wait(c.beamUp());
        f.yt.endGate.shut = true;
        f.engine.report(LivePhase::failed, QStringLiteral("The broadcast stopped unexpectedly. Please try again."));
        QCOMPARE(f.journalOf("end"), (QStringList{"end yt", "end tw", "ended tw"}));

        // Either a stop or the wait for stops must wait for yt's end, which was started by the
        // failure and not by either of them.
        auto waiting = stopAfter ? c.stop() : c.stopsEnded();
        ControllerFixture::settle();
        // isReady stays false while yt's end is held.
        QVERIFY(!waiting.isReady());
        f.yt.endGate.open();
        ControllerFixture::wait(std::move(waiting));
        QCOMPARE(f.journalOf("end"), (QStringList{"end yt", "end tw", "ended tw", "ended yt"}));
    }

    // The end: engine first, then every destination at the same time; the kept recording is
    // named to the user.
    void stopWhileLive()
    {
        Live f;
        AppController &c = f.readyToGo({&f.yt, &f.tw});
        ControllerFixture::wait(c.beamUp());
        f.yt.endGate.shut = true;
        f.journal.clear();
        f.engine.calls.clear();

        auto stopping = c.stop();
        ControllerFixture::settle();
        // The engine is stopped before any destination is ended; the ends are then called
        // together, so tw's answer comes while yt's is held.
        QCOMPARE(f.engine.calls.first(), QStringLiteral("stop"));
        QCOMPARE(f.journal, (QStringList{"end yt", "end tw", "ended tw"}));
        QVERIFY(!stopping.isReady());
        // The saved recording is reported while the stop is still under way, and it becomes the
        // info the user sees.
        f.engine.saveRecording(QStringLiteral("Storm chase 2026-05-04 21-00.mp4"));
        f.yt.endGate.open();
        ControllerFixture::wait(std::move(stopping));

        QCOMPARE(c.liveDestinations(), QList<LiveDestination>());
        QCOMPARE(c.status().phase, LivePhase::idle);
        QCOMPARE(c.info(), Text("Saved a recording: Storm chase 2026-05-04 21-00.mp4"));
        QVERIFY(f.engine.calls.contains("meter beamup:silence"));
        // After a full stop a new broadcast can be started.
        QVERIFY(c.canBeamup());

        // The next broadcast starts without the last one's news.
        ControllerFixture::wait(c.beamUp());
        QCOMPARE(c.status().phase, LivePhase::live);
        QCOMPARE(c.info(), Text());
    }

    // Comments: the last 100 are kept, and however many come at once the screen is told at most
    // once per spacing: the first at once, the rest together at the spacing's end. A comment after
    // a quiet spell shows at once again; a new broadcast starts with none.
    void chatKeepsTheLast100_data()
    {
        // count is how many comments arrive in one burst.
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("101") << 101;
        QTest::newRow("an answer's flood of 30000") << 30000;
    }
    void chatKeepsTheLast100()
    {
        QFETCH(int, count);
        Live f;
        f.yt.chat = true;
        AppController &c = f.readyToGo({&f.yt});
        ControllerFixture::wait(c.beamUp());
        QSignalSpy chatChanges(&c, &AppController::chatChanged);
        for (int i = 1; i <= count; ++i)
            f.yt.say(ChatMessage::comment("youtube", "Ann", QString::number(i)));
        // Any burst tells the screen once, at once, and only the first comment is shown until the
        // spacing ends.
        QCOMPARE(chatChanges.size(), 1);
        QCOMPARE(c.chat().size(), 1);
        QCOMPARE(c.chat().first().text, QStringLiteral("1"));

        // One spacing later the waiting comments arrive together in a second change, when there
        // are any.
        f.clock.advance(AppController::kChatSpacing);
        // The chat keeps the newest kChatLimit comments. With a limit of 100 and a count of 101,
        // it runs from "2" to "101".
        const int kept = std::min(count, AppController::kChatLimit);
        QCOMPARE(chatChanges.size(), count > 1 ? 2 : 1);
        QCOMPARE(c.chat().size(), kept);
        QCOMPARE(c.chat().first().text, QString::number(count == 1 ? 1 : count - kept + 1));
        QCOMPARE(c.chat().last().text, QString::number(count));
        // Another spacing with nothing waiting brings no change.
        f.clock.advance(AppController::kChatSpacing);
        QCOMPARE(chatChanges.size(), count > 1 ? 2 : 1);

        // After a quiet spell a single comment is shown at once; the list stays capped at the
        // limit.
        f.clock.advance(AppController::kChatSpacing);
        f.yt.say(ChatMessage::comment("youtube", "Bo", "after a quiet spell"));
        QCOMPARE(chatChanges.size(), count > 1 ? 3 : 2);
        QCOMPARE(c.chat().last().text, QStringLiteral("after a quiet spell"));
        QCOMPARE(c.chat().size(), std::min(count + 1, AppController::kChatLimit));

        // The comments stay visible after the stop, and the next beamUp clears them.
        ControllerFixture::wait(c.stop());
        QCOMPARE(c.chat().size(), std::min(count + 1, AppController::kChatLimit));
        ControllerFixture::wait(c.beamUp());
        QCOMPARE(c.chat(), QList<ChatMessage>());
    }

    // Comments still waiting for the spacing when a new broadcast starts belong to the last one:
    // the new one starts with none.
    void waitingCommentsStayWithTheirBroadcast()
    {
        Live f;
        f.yt.chat = true;
        AppController &c = f.readyToGo({&f.yt});
        ControllerFixture::wait(c.beamUp());
        // The first comment shows at once and the second waits for the spacing, which has not
        // ended when the broadcast is stopped and a new one begins.
        f.yt.say(ChatMessage::comment("youtube", "Ann", "shown"));
        f.yt.say(ChatMessage::comment("youtube", "Ann", "waiting"));
        ControllerFixture::wait(c.stop());
        ControllerFixture::wait(c.beamUp());
        // Ending the spacing inside the new broadcast must not bring the last broadcast's waiting
        // comment in.
        f.clock.advance(AppController::kChatSpacing);
        QCOMPARE(c.chat(), QList<ChatMessage>());
    }
};

// QTEST_GUILESS_MAIN builds main with a QCoreApplication and runs every private slot. The moc
// include below is needed because a Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestControllerLive)
#include "test_controller_live.moc"
