// The relay engine in front of the live engine: grouping by picture shape, sessions, the state
// poll and destination events, with a scripted relay and a scripted FFmpeg in virtual time.
#include "core/log.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/relay/relay_api.h"
#include "services/relay/relay_engine.h"

#include "fake_clock.h"
#include "task_await.h"
#include "scripted_ffmpeg.h"
#include "test_folders.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <QCoroSignal>
#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

using beamup::test::await;

namespace {

// ScriptedRelay publishes every session under this prefix; encoderOutputs recognises relayed
// uploads by it, and its host is where the bonding sender is sent ("relay.test:5000" in grouping).
const QString kRelayBase = QStringLiteral("rtmp://relay.test/live/");
const QString kPassphrase = QStringLiteral("bonding-passphrase-42");

// The name sits between underscores in the stream key, so encoderOutputs can recover a direct
// output's label with section('_', 1, 1).
StreamTarget target(const QString &name, bool upright)
{
    return StreamTarget(QStringLiteral("custom"), name,
                        QStringLiteral("rtmp://ingest.test/app/key_%1_0123456789").arg(name), upright);
}

// A wide, B upright, C wide.
const QList<StreamTarget> &mixedTargets()
{
    // Built once and returned by reference, so every caller sees the same list.
    static const QList<StreamTarget> targets{target("A", false), target("B", true), target("C", false)};
    return targets;
}

// A relay whose answers the test scripts. While a kind of answer is held, calls of that kind wait
// until the test releases them and then answer from the script as it stands.
class ScriptedRelay final : public RelayApi {
    Q_OBJECT

public:
    // Whether each `create` in turn is granted; granted when the list has run out.
    QList<bool> grants;
    // The answer to `states` for each session; none when the session has no entry.
    QMap<QString, std::optional<QMap<QString, RelayDestState>>> answers;
    // Each flag makes calls of its kind wait for release(); a call already waiting keeps waiting
    // even after its flag is cleared.
    bool holdCreate = false;
    bool holdStates = false;
    bool holdClose = false;
    // Closes answered so far.
    QStringList closed;
    // Every call in order: "create A,C bonded", "states s1", "close s1".
    QStringList calls;
    // Numbers only granted sessions, so ids run s1, s2 in the order of grants and a refused create
    // uses no number.
    int granted = 0;

    // One signal frees every held call of every kind at once.
    void release() { emit released(); }

    QCoro::Task<std::optional<RelaySession>> create(QList<StreamTarget> targets, bool bonded) override
    {
        QStringList labels;
        for (const StreamTarget &t : targets)
            labels << t.label;
        calls << QStringLiteral("create ") + labels.join(u',') + (bonded ? QStringLiteral(" bonded") : QString());
        if (holdCreate)
            co_await qCoro(this, &ScriptedRelay::released);
        // Takes one grant per create; once the list is empty, every create is granted.
        if (!grants.isEmpty() && !grants.takeFirst())
            co_return std::nullopt;
        const QString id = QStringLiteral("s%1").arg(++granted);
        co_return RelaySession{id, kRelayBase + id};
    }

    QCoro::Task<std::optional<QMap<QString, RelayDestState>>> states(QString session) override
    {
        calls << QStringLiteral("states ") + session;
        if (holdStates)
            co_await qCoro(this, &ScriptedRelay::released);
        // A session without an entry answers nullopt, the same as the word "none" in answerOf.
        co_return answers.value(session);
    }

    QCoro::Task<> close(QString session) override
    {
        calls << QStringLiteral("close ") + session;
        if (holdClose)
            co_await qCoro(this, &ScriptedRelay::released);
        closed << session;
    }

    // Log uploads always succeed; these tests do not use them.
    QCoro::Task<bool> sendLog(QString, QString) override { co_return true; }

    [[nodiscard]] QStringList callsOf(const QString &kind) const
    {
        // Matches the kind followed by a blank, so "states" finds "states s1" whatever the session
        // id is.
        QStringList found;
        for (const QString &call : calls) {
            if (call.startsWith(kind + u' '))
                found << call;
        }
        return found;
    }

signals:
    void released();
};

// A bonding sender that listens on a fixed port and does nothing.
class IdleBonder final : public PcBonder {
public:
    int localPort() const override { return 47000; }
    BondStats latest() const override { return {}; }
    QCoro::Task<> stop() override { co_return; }
};

// Lets KeepAwake be made without reaching the system's sleep settings.
class NoInhibitor final : public SleepInhibitor {
public:
    void inhibit(Refused) override {}
    void uninhibit() override {}
};

// The events of a relay engine in order: "failed 0", "reconnecting 2", "recovered 2".
class EventLog {
public:
    explicit EventLog(RelayEngine &engine)
    {
        // The engine is the context of each connection, so the connections end when the engine is
        // destroyed.
        QObject::connect(&engine, &RelayEngine::targetFailed, &engine, [this](int i) { events << QStringLiteral("failed %1").arg(i); });
        QObject::connect(&engine, &RelayEngine::targetReconnecting, &engine,
                         [this](int i) { events << QStringLiteral("reconnecting %1").arg(i); });
        QObject::connect(&engine, &RelayEngine::targetRecovered, &engine,
                         [this](int i) { events << QStringLiteral("recovered %1").arg(i); });
    }
    QStringList events;
};

// Turns "0=live,1=failed" into a map of relay destination ids to states; "none" gives nullopt,
// nothing learnt, and an empty text gives an empty map, a session the relay no longer knows.
std::optional<QMap<QString, RelayDestState>> answerOf(const QString &text)
{
    if (text == QLatin1String("none"))
        return std::nullopt;
    static const QMap<QString, RelayDestState> names{
        {"waiting", RelayDestState::waiting},   {"connecting", RelayDestState::connecting},
        {"live", RelayDestState::live},         {"reconnecting", RelayDestState::reconnecting},
        {"failed", RelayDestState::failed},     {"unknown", RelayDestState::unknown}};
    QMap<QString, RelayDestState> states;
    for (const QString &item : text.split(u',', Qt::SkipEmptyParts))
        states.insert(item.section(u'=', 0, 0), names.value(item.section(u'=', 1)));
    return states;
}

} // namespace

class TestRelayEngine : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestFolders> _folders;
    std::unique_ptr<test::FakeClock> _clock;
    std::unique_ptr<PreviewFeed> _feed;
    std::unique_ptr<MicMeter> _meter;
    std::unique_ptr<Bonding> _bonding;
    std::unique_ptr<KeepAwake> _keepAwake;
    std::unique_ptr<test::ScriptedFfmpegFactory> _processes;
    std::unique_ptr<ScriptedRelay> _relay;
    // Points into the live engine that _engine owns; it is set in makeEngine and cleared when the
    // engine is torn down early.
    LiveEngine *_live = nullptr;
    std::unique_ptr<RelayEngine> _engine;
    std::unique_ptr<EventLog> _events;
    // Where the bonding sender was asked to send; none when it never started.
    std::optional<QString> _bondedTo;
    // When false, the bonder factory returns an empty pointer, as a bonding sender that fails to
    // start.
    bool _bonderStarts = true;
    // Read by the engine through its callback each time it asks whether bonding is wanted.
    bool _wantBonding = true;
    // Every value the engine reports through its not-bonding callback, in order.
    QList<bool> _notBonding;
    // Every value the engine reports through its separate-uploads callback, in order.
    QList<bool> _separateUploads;

    // Builds a fresh live engine and wraps it, replacing any earlier engine and event log. Without
    // the relay no sessions are asked for, and an empty BondedUrlMaker gives no bonded address.
    void makeEngine(bool withRelay, bool withBonding)
    {
        LiveEngine::Services services{
            .clock = _clock.get(),
            .process = _processes->factory(),
            .bonder = [this](QString host, int port, PcBonder::LogLine) -> QCoro::Task<std::unique_ptr<PcBonder>> {
                // Recorded before the start may fail, so it tells that the sender was asked, not
                // that it runs.
                _bondedTo = QStringLiteral("%1:%2").arg(host).arg(port);
                if (!_bonderStarts)
                    co_return std::unique_ptr<PcBonder>();
                co_return std::make_unique<IdleBonder>();
            },
            .bonding = _bonding.get(),
            .encoder = []() -> QCoro::Task<VideoEncoder> { co_return VideoEncoder::candidates().last(); },
            .keepAwake = _keepAwake.get()};
        auto live = std::make_unique<LiveEngine>(*_feed, *_meter, services);
        _live = live.get();
        _engine = std::make_unique<RelayEngine>(
            std::move(live), withRelay ? _relay.get() : nullptr,
            withBonding ? RelayEngine::bondedUrl(kPassphrase) : RelayEngine::BondedUrlMaker(),
            [this] { return _wantBonding; }, [this](bool value) { _notBonding << value; },
            [this](bool value) { _separateUploads << value; }, *_clock);
        _events = std::make_unique<EventLog>(*_engine);
    }

    Result<void> startWith(const QList<StreamTarget> &targets)
    {
        // Runs the start to its end through the test's await helper and returns its result.
        return await(_engine->start(4000, CaptureDevice::testPicture(), 30, 1080, CaptureDevice::silence(),
                                    std::nullopt, std::nullopt, targets));
    }

    // The uploads of the running FFmpeg, in order: a destination's label, "relay <session>" or
    // "bonded <session>", with " tall" for the upright picture.
    [[nodiscard]] QStringList encoderOutputs() const
    {
        // Reads the arguments of the most recently made FFmpeg.
        const test::ScriptedTrace &trace = *_processes->lastTrace();
        QStringList outputs;
        // The tee output is split at "|"; each upload is "[options]" followed by its address.
        for (const QString &slave : trace.teeOutputs().split(u'|')) {
            const QString options = slave.section(u']', 0, 0);
            const QString url = trace.destinationOf(slave.section(u']', 1));
            QString name;
            // For example a streamid of "publish:live/s1" names "bonded s1".
            if (url.startsWith(QLatin1String("srt://127.0.0.1:47000")))
                name = QStringLiteral("bonded ")
                     + QUrlQuery(QUrl(url).query()).queryItemValue(QStringLiteral("streamid")).section(u'/', -1);
            else if (url.startsWith(kRelayBase))
                name = QStringLiteral("relay ") + url.mid(kRelayBase.size());
            else
                name = url.section(u'_', 1, 1);
            // "select=1" in an upload's options marks the upright picture.
            if (options.contains(QLatin1String("select=1")))
                name += QStringLiteral(" tall");
            outputs << name;
        }
        return outputs;
    }

    // What each output of the live engine carries, found by failing each in turn: "0,2|1".
    [[nodiscard]] QString outputMap(int outputs)
    {
        QStringList groups;
        for (int output = 0; output < outputs; ++output) {
            _events->events.clear();
            emit _live->targetFailed(output);
            groups << _events->events.replaceInStrings(QStringLiteral("failed "), QString()).join(u',');
        }
        _events->events.clear();
        return groups.join(u'|');
    }

private slots:
    void init()
    {
        Log::resetForTests({}, true);
        _folders = std::make_unique<test::TestFolders>();
        // Points HOME at the test's own folder.
        qputenv("HOME", _folders->root().toUtf8());
        // The preview that follows a broadcast can't start here; the broadcast doesn't need it.
        FfmpegLocator::useForTests(_folders->root() + QStringLiteral("/no-ffmpeg"));
        _clock = std::make_unique<test::FakeClock>();
        _feed = std::make_unique<PreviewFeed>(*_clock);
        _meter = std::make_unique<MicMeter>(*_clock);
        _bonding = std::make_unique<Bonding>();
        _keepAwake = std::make_unique<KeepAwake>(
            []() -> Result<std::unique_ptr<SleepInhibitor>> { return std::make_unique<NoInhibitor>(); });
        _processes = std::make_unique<test::ScriptedFfmpegFactory>();
        _relay = std::make_unique<ScriptedRelay>();
        _bondedTo.reset();
        _bonderStarts = true;
        _wantBonding = true;
        _notBonding.clear();
        _separateUploads.clear();
        // The default engine has both a relay and bonding; rows that need neither remake it.
        makeEngine(true, true);
    }

    void cleanup()
    {
        // Stops only a broadcast that is still live; failed or idle engines need no stop here.
        if (_live && _live->status().phase == LivePhase::live)
            await(_engine->stop());
        // The event log and the engine go before the relay, which the engine holds only as a raw
        // pointer.
        _events.reset();
        _engine.reset();
        _relay.reset();
        _bonding.reset();
        _meter.reset();
        _feed.reset();
        _folders.reset();
    }

    // The landscape targets A and C share one create, the upright B has its own. A refused group
    // falls back to direct uploads, one per target. The last two columns are the final values the
    // engine reports for not bonding and for separate uploads.
    void grouping_data()
    {
        QTest::addColumn<bool>("relay");
        QTest::addColumn<QList<bool>>("grants");
        QTest::addColumn<bool>("bonding");
        QTest::addColumn<QStringList>("creates");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QString>("map");
        QTest::addColumn<bool>("notBonding");
        QTest::addColumn<bool>("separateUploads");

        QTest::newRow("relay grants both, bonding wanted")
            << true << QList<bool>{} << true << QStringList{"create A,C bonded", "create B"}
            << QStringList{"bonded s1", "relay s2 tall"} << "0,2|1" << false << false;
        QTest::newRow("relay grants both, no bonding")
            << true << QList<bool>{} << false << QStringList{"create A,C", "create B"}
            << QStringList{"relay s1", "relay s2 tall"} << "0,2|1" << false << false;
        // With the landscape group refused, the upright session is granted as s1 and is the one
        // bonded.
        QTest::newRow("relay refuses landscape, bonding wanted: upright is bonded")
            << true << QList<bool>{false} << true << QStringList{"create A,C bonded", "create B bonded"}
            << QStringList{"A", "C", "bonded s1 tall"} << "0|2|1" << true << true;
        QTest::newRow("relay refuses upright")
            << true << QList<bool>{true, false} << false << QStringList{"create A,C", "create B"}
            << QStringList{"relay s1", "B tall"} << "0,2|1" << false << true;
        QTest::newRow("relay refuses both, no bonding")
            << true << QList<bool>{false, false} << false << QStringList{"create A,C", "create B"}
            << QStringList{"A", "C", "B tall"} << "0|2|1" << false << true;
        QTest::newRow("relay refuses both, bonding wanted")
            << true << QList<bool>{false, false} << true << QStringList{"create A,C bonded", "create B bonded"}
            << QStringList{"A", "C", "B tall"} << "0|2|1" << true << true;
        QTest::newRow("no relay configured")
            << false << QList<bool>{} << false << QStringList{} << QStringList{"A", "C", "B tall"} << "0|2|1"
            << false << false;
    }

    void grouping()
    {
        QFETCH(bool, relay);
        QFETCH(QList<bool>, grants);
        QFETCH(bool, bonding);
        QFETCH(QStringList, creates);
        QFETCH(QStringList, outputs);
        QFETCH(QString, map);
        QFETCH(bool, notBonding);
        QFETCH(bool, separateUploads);

        // Without a relay, bonding is left out too, since bonding uses the relay's publish
        // address.
        makeEngine(relay, relay);
        _wantBonding = bonding;
        _relay->grants = grants;

        QVERIFY(startWith(mixedTargets()));
        QCOMPARE(_relay->callsOf("create"), creates);
        QCOMPARE(encoderOutputs(), outputs);
        // The bonding sender is asked for exactly when some upload is bonded.
        QCOMPARE(_bondedTo.has_value(), outputs.join(u' ').contains(QLatin1String("bonded")));
        if (_bondedTo)
            QCOMPARE(*_bondedTo, QStringLiteral("relay.test:5000"));
        // Every row's first report is false; only the last one follows the row.
        QCOMPARE(_notBonding.value(0, true), false);
        QCOMPARE(_notBonding.last(), notBonding);
        QCOMPARE(_separateUploads.value(0, true), false);
        QCOMPARE(_separateUploads.last(), separateUploads);
        const QString log = Log::dump();
        QCOMPARE(log.count(QStringLiteral(": bonded")), _bondedTo ? 1 : 0);
        QCOMPARE(log.contains(QStringLiteral("relay refused or out of reach: not bonding")), notBonding);
        // When the first upload is session s1, the log names the targets that share it.
        if (outputs.first().endsWith(QLatin1String("s1")))
            QVERIFY(log.contains(QStringLiteral("session s1: one upload for A, C")));

        // Every session is asked for its states every 2 s, and only then.
        const int sessions = int(creates.size() - grants.count(false));
        // 1900 ms in, no session has been asked; 100 ms later, each has been asked once.
        _clock->advance(1900ms);
        QCOMPARE(_relay->callsOf("states").size(), 0);
        _clock->advance(100ms);
        QCOMPARE(_relay->callsOf("states").size(), sessions);

        // Failing each encoder output names the destinations behind it.
        QCOMPARE(outputMap(int(outputs.size())), map);
        // Outputs after the targets (the recording, the preview's frames) are not destinations.
        emit _live->targetFailed(int(outputs.size()));
        QVERIFY(_events->events.isEmpty());

        // The stop closes each granted session once, in the order they were granted.
        await(_engine->stop());
        QStringList closes;
        for (int s = 1; s <= sessions; ++s)
            closes << QStringLiteral("close s%1").arg(s);
        QCOMPARE(_relay->callsOf("close"), closes);
        const int polls = int(_relay->callsOf("states").size());
        // Ten more seconds bring no further poll once stopped.
        _clock->advance(10s);
        QCOMPARE(_relay->callsOf("states").size(), polls);
    }

    // Each answer is set for s1, the landscape session carrying A and C, before a 2 s tick; the
    // relay's ids 0 and 1 are destinations 0 and 2.
    void pollMapping_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("events");

        QTest::newRow("first live says nothing") << QStringList{"0=live,1=live"} << QStringList{};
        QTest::newRow("reconnecting, then back")
            << QStringList{"0=reconnecting,1=live", "0=reconnecting,1=live", "0=live,1=live"}
            << QStringList{"reconnecting 0", "recovered 0"};
        QTest::newRow("failed is final")
            << QStringList{"0=live,1=failed", "0=live,1=live", "0=live,1=reconnecting"} << QStringList{"failed 2"};
        QTest::newRow("reconnecting, then failed")
            << QStringList{"1=reconnecting,0=live", "0=live,1=failed"} << QStringList{"reconnecting 2", "failed 2"};
        // The empty answer of a session the relay no longer knows fails every destination in it.
        QTest::newRow("session gone (404)") << QStringList{"0=live,1=live", ""} << QStringList{"failed 0", "failed 2"};
        QTest::newRow("a destination missing from the answer") << QStringList{"0=live"} << QStringList{"failed 2"};
        // Polls that learn nothing leave every destination as it was.
        QTest::newRow("nothing learnt") << QStringList{"none", "none"} << QStringList{};
        QTest::newRow("waiting, connecting and unknown change nothing")
            << QStringList{"0=reconnecting,1=waiting", "0=waiting,1=connecting", "0=unknown,1=unknown"}
            << QStringList{"reconnecting 0"};
    }

    void pollMapping()
    {
        QFETCH(QStringList, answers);
        QFETCH(QStringList, events);

        // One landscape session for A and C (destinations 0 and 2); B goes as its own session.
        QVERIFY(startWith(mixedTargets()));
        // B's session always answers live, so B adds no events.
        _relay->answers.insert(QStringLiteral("s2"), answerOf(QStringLiteral("0=live")));
        for (const QString &answer : answers) {
            _relay->answers.insert(QStringLiteral("s1"), answerOf(answer));
            _clock->advance(2s);
        }
        QCOMPARE(_events->events, events);
    }

    void innerEventsSpeakForADownUpload()
    {
        QVERIFY(startWith(mixedTargets()));
        _relay->answers.insert(QStringLiteral("s1"), answerOf(QStringLiteral("0=failed,1=failed")));
        _relay->answers.insert(QStringLiteral("s2"), answerOf(QStringLiteral("0=reconnecting")));

        // The live engine reports the landscape upload reconnecting: its destinations follow it,
        // and the relay's word on them is not taken until it is back.
        emit _live->targetReconnecting(0);
        QCOMPARE(_events->events, (QStringList{"reconnecting 0", "reconnecting 2"}));
        _clock->advance(2s);
        QCOMPARE(_relay->callsOf("states"), (QStringList{"states s1", "states s2"}));
        // While the landscape upload reconnects, s1's failed answers are not taken; s2's own
        // answer reports B reconnecting.
        QCOMPARE(_events->events, (QStringList{"reconnecting 0", "reconnecting 2", "reconnecting 1"}));

        _relay->answers.insert(QStringLiteral("s1"), answerOf(QStringLiteral("0=live,1=live")));
        emit _live->targetRecovered(0);
        // Once the upload is back and s1 answers live, both of its destinations are reported
        // recovered.
        _clock->advance(2s);
        QCOMPARE(_events->events,
                 (QStringList{"reconnecting 0", "reconnecting 2", "reconnecting 1", "recovered 0", "recovered 2"}));
    }

    // A poll still waiting for its answer is not joined by another one, however many ticks pass.
    void pollWaitsItsTurn()
    {
        QVERIFY(startWith({target("A", false)}));
        _relay->holdStates = true;
        _clock->advance(2s);
        _clock->advance(2s);
        QCOMPARE(_relay->callsOf("states"), QStringList{"states s1"});

        _relay->answers.insert(QStringLiteral("s1"), answerOf(QStringLiteral("0=failed")));
        _relay->holdStates = false;
        _relay->release();
        // The released answer is applied as usual, and the next tick asks again, making two polls
        // in all.
        QTRY_COMPARE(_events->events, QStringList{"failed 0"});
        _clock->advance(2s);
        QCOMPARE(_relay->callsOf("states").size(), 2);
    }

    void noPollWhileStopping()
    {
        // FFmpeg ignores the request to quit, so the engine stays in stopping for a while.
        _processes->honoursQuit = false;
        QVERIFY(startWith({target("A", false)}));
        bool stopped = false;
        QCoro::connect(_engine->stop(), this, [&] { stopped = true; });
        QCOMPARE(_live->status().phase, LivePhase::stopping);
        // No session is polled while the broadcast is stopping.
        _clock->advance(4s);
        QVERIFY(_relay->callsOf("states").isEmpty());
        // One more second and the stop finishes, closing the session once.
        _clock->advance(1s);
        QTRY_VERIFY(stopped);
        QCOMPARE(_relay->callsOf("close"), QStringList{"close s1"});
    }

    void staleAnswerNeverReachesTheNextBroadcast()
    {
        QVERIFY(startWith({target("A", false), target("C", false)}));
        // The poll of the first broadcast's s1 is held across the stop and the restart.
        _relay->holdStates = true;
        _clock->advance(2s);
        QCOMPARE(_relay->callsOf("states"), QStringList{"states s1"});

        // Stopped and started again while the poll still waits; the relay forgot the old session.
        await(_engine->stop());
        QVERIFY(startWith({target("A", false), target("C", false)}));
        // The second broadcast's session is s2, since the relay's numbering goes on.
        QCOMPARE(_relay->callsOf("create").size(), 2);
        // An empty answer would fail every destination if it were taken for the new broadcast.
        _relay->answers.insert(QStringLiteral("s1"), answerOf(QString()));
        _relay->holdStates = false;
        _relay->release();
        // Lets the released poll run on.
        QTest::qWait(0);
        QVERIFY(_events->events.isEmpty());

        // The new broadcast's own poll goes on.
        _relay->answers.insert(QStringLiteral("s2"), answerOf(QStringLiteral("0=live,1=reconnecting")));
        _clock->advance(2s);
        QCOMPARE(_relay->callsOf("states").last(), QStringLiteral("states s2"));
        QCOMPARE(_events->events, QStringList{"reconnecting 1"});
    }

    void refusedWhileLiveLeavesTheBroadcastAlone()
    {
        QVERIFY(startWith(mixedTargets()));
        const QStringList calls = _relay->calls;
        // A second start while live is refused at once, with no relay call and no new FFmpeg.
        const Result<void> again = startWith({target("D", false)});
        QVERIFY(!again);
        QCOMPARE(again.error().message, QStringLiteral("You are already live."));
        QCOMPARE(_relay->calls, calls);
        QCOMPARE(_processes->made.size(), 1);
        // The running broadcast keeps its output map and made only one separate-uploads report.
        QCOMPARE(outputMap(2), QStringLiteral("0,2|1"));
        QCOMPARE(_separateUploads, (QList<bool>{false}));
    }

    void refusedWhileStarting()
    {
        // The first start stays in the middle of opening sessions while the second one arrives.
        _relay->holdCreate = true;
        std::optional<Result<void>> first;
        QCoro::connect(_engine->start(4000, CaptureDevice::testPicture(), 30, 1080, CaptureDevice::silence(),
                                      std::nullopt, std::nullopt, {target("A", false)}),
                       this, [&](const Result<void> &r) { first = r; });
        const Result<void> second = startWith({target("B", false)});
        QCOMPARE(second.error().message, QStringLiteral("You are already live."));
        _relay->release();
        QTRY_VERIFY(first.has_value());
        QVERIFY(*first);
        // Only the first start's group was ever asked for.
        QCOMPARE(_relay->callsOf("create"), QStringList{"create A bonded"});
    }

    void stopWhileOpeningSessions()
    {
        _relay->holdCreate = true;
        std::optional<Result<void>> started;
        QCoro::connect(_engine->start(4000, CaptureDevice::testPicture(), 30, 1080, CaptureDevice::silence(),
                                      std::nullopt, std::nullopt, mixedTargets()),
                       this, [&](const Result<void> &r) { started = r; });
        // The stop comes while the landscape create is held; B's create is never made.
        await(_engine->stop());
        _relay->release();
        QTRY_VERIFY(started.has_value());
        QVERIFY(!*started);
        QCOMPARE(started->error().message, QStringLiteral("The broadcast was stopped before it went live."));
        // The session the relay opened meanwhile is closed; nothing else is asked for or started.
        QCOMPARE(_relay->calls, (QStringList{"create A,C bonded", "close s1"}));
        QVERIFY(_processes->made.isEmpty());
        QCOMPARE(_live->status().phase, LivePhase::idle);
    }

    void failedStartClosesItsSessions_data()
    {
        QTest::addColumn<bool>("bonderStarts");
        QTest::addColumn<QString>("message");
        QTest::newRow("encoder does not start") << true << QStringLiteral("Could not start the video encoder.");
        // With the bonding sender failing, the encoder is never the cause.
        QTest::newRow("bonding sender does not start") << false << QStringLiteral("Couldn't reach the Beamup relay.");
    }

    void failedStartClosesItsSessions()
    {
        QFETCH(bool, bonderStarts);
        QFETCH(QString, message);
        _bonderStarts = bonderStarts;
        // With the sender starting, the encoder's start is made to fail instead.
        if (bonderStarts)
            _processes->failNextStart = QStringLiteral("no such program");

        const Result<void> result = startWith(mixedTargets());
        QVERIFY(!result);
        QCOMPARE(result.error().message, message);
        // Both sessions opened for the failed start are closed, and none of them is polled
        // afterwards.
        QTRY_COMPARE(_relay->callsOf("close"), (QStringList{"close s1", "close s2"}));
        _clock->advance(4s);
        QVERIFY(_relay->callsOf("states").isEmpty());
    }

    void sessionsClosedOnceWhenTheBroadcastFails()
    {
        QVERIFY(startWith(mixedTargets()));
        // FFmpeg dies with a failure while live.
        _processes->last()->warn(QStringLiteral("Conversion failed!"));
        _processes->last()->exit(1);
        QCOMPARE(_live->status().phase, LivePhase::failed);
        QTRY_COMPARE(_relay->callsOf("close"), (QStringList{"close s1", "close s2"}));
        _clock->advance(4s);
        QVERIFY(_relay->callsOf("states").isEmpty());
        await(_engine->stop());
        // The later stop does not close the sessions a second time.
        QCOMPARE(_relay->callsOf("close").size(), 2);
    }

    void stopWaitsForClosesUnderWay_data()
    {
        // failsFirst lets the encoder die before the stop; stops picks stop() over endsSettled().
        QTest::addColumn<bool>("failsFirst");
        QTest::addColumn<bool>("stops");
        QTest::newRow("stopped while live") << false << true;
        QTest::newRow("stopped after the encoder failed") << true << true;
        // The window closing with nothing running waits for what the failure began closing.
        QTest::newRow("window closed after the encoder failed") << true << false;
    }

    void aStopEndsWithTheEngine_data()
    {
        // What the stop waits for when the engine goes (as when the program ends): the encoder
        // to quit, or the relay to answer a close.
        QTest::addColumn<bool>("encoderQuits");
        // Here FFmpeg ignores the request to quit, so the stop is still waiting for the encoder.
        QTest::newRow("the encoder quitting") << false;
        QTest::newRow("the relay closing a session") << true;
    }
    void aStopEndsWithTheEngine()
    {
        QFETCH(bool, encoderQuits);
        // In the row where the encoder quits, the stop goes on to the held close of s1.
        _processes->honoursQuit = encoderQuits;
        _relay->holdClose = true;
        QVERIFY(startWith({target("A", false)}));
        bool stopped = false;
        QCoro::connect(_engine->stop(), this, [&] { stopped = true; });
        if (encoderQuits)
            QTRY_COMPARE(_relay->callsOf("close"), QStringList{"close s1"});
        QCoreApplication::processEvents();
        QVERIFY(!stopped);

        // Destroying the engine while its stop is pending must end that stop.
        _events.reset();
        _live = nullptr;
        _engine.reset();
        // At once: when the program ends, no event loop turns again.
        QVERIFY(stopped);
        // The close under way goes on by itself.
        if (encoderQuits) {
            _relay->release();
            // The close answered after the engine is gone still completes for s1.
            QTRY_COMPARE(_relay->closed, QStringList{"s1"});
        }
    }

    // However the closes began, the stop (and so the window's close) ends only once the relay has
    // answered every one, each session closed once.
    void stopWaitsForClosesUnderWay()
    {
        QFETCH(bool, failsFirst);
        QFETCH(bool, stops);
        QVERIFY(startWith(mixedTargets()));
        // Every close waits for a release, so the order of closes can be seen.
        _relay->holdClose = true;
        if (failsFirst) {
            _processes->last()->warn(QStringLiteral("Conversion failed!"));
            _processes->last()->exit(1);
            QCOMPARE(_live->status().phase, LivePhase::failed);
            // The failure has already begun closing s1 before any stop.
            QCOMPARE(_relay->callsOf("close"), QStringList{"close s1"});
        }

        bool stopped = false;
        // endsSettled is the wait used when the window closes with nothing running.
        QCoro::connect(stops ? _engine->stop() : _engine->endsSettled(), this, [&] { stopped = true; });
        QTRY_COMPARE(_relay->callsOf("close"), QStringList{"close s1"});
        QCoreApplication::processEvents();
        QVERIFY(!stopped);
        _relay->release();
        // s2 is asked only after s1 was answered, and the wait is still not over.
        QTRY_COMPARE(_relay->callsOf("close"), (QStringList{"close s1", "close s2"}));
        QVERIFY(!stopped);
        _relay->release();
        QTRY_VERIFY(stopped);
        // Each session was answered once, in order.
        QCOMPARE(_relay->closed, (QStringList{"s1", "s2"}));
    }

    // The camera is switched live only while every destination goes through the relay, which
    // keeps them while the encoder is replaced; the sessions stay as they are.
    void cameraSwitchNeedsEveryGroupRelayed_data()
    {
        QTest::addColumn<bool>("relay");
        QTest::addColumn<QList<bool>>("grants");
        QTest::addColumn<bool>("switches");
        QTest::newRow("every group through the relay") << true << QList<bool>{} << true;
        QTest::newRow("the upright group goes direct") << true << QList<bool>{true, false} << false;
        QTest::newRow("no relay") << false << QList<bool>{} << false;
    }

    void cameraSwitchNeedsEveryGroupRelayed()
    {
        QFETCH(bool, relay);
        QFETCH(QList<bool>, grants);
        QFETCH(bool, switches);
        if (!relay)
            makeEngine(false, false);
        // Bonding is off, so every granted group is a plain relayed upload.
        _wantBonding = false;
        _relay->grants = grants;
        QVERIFY(startWith(mixedTargets()));
        const QStringList outputs = encoderOutputs();
        const QStringList calls = _relay->calls;
        // A camera the switch can use in place of the test picture.
        const CaptureDevice desk{.name = "Desk camera", .altName = "v4l2:/dev/video7", .kind = DeviceKind::video};

        QCOMPARE(_engine->canSwitchCameraLive(), switches);
        QCOMPARE(await(_engine->switchCamera(desk)), switches);

        // A switch makes a second FFmpeg; a refused one leaves the first alone.
        QCOMPARE(_processes->made.size(), switches ? 2 : 1);
        const QStringList args = _processes->lastTrace()->arguments;
        // The input after "-i" is still the test picture only when no switch took place.
        QCOMPARE(args.value(args.indexOf(QStringLiteral("-i")) + 1).startsWith(QLatin1String("testsrc2=")), !switches);
        // Uploads, relay calls and events are unchanged, and the broadcast stays live.
        QCOMPARE(encoderOutputs(), outputs);
        QCOMPARE(_relay->calls, calls);
        QVERIFY(_events->events.isEmpty());
        QCOMPARE(_live->status().phase, LivePhase::live);
    }

    // Each row gives a publish address and a passphrase, the srtla address made of them, and the
    // stream id it must carry.
    void bondedUrl_data()
    {
        QTest::addColumn<QString>("publish");
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QString>("bonded");
        QTest::addColumn<QString>("streamid");

        // The port becomes 5000, the query is dropped, and the path turns into "publish:" plus the
        // path without its leading slash, followed by the passphrase and latency=3000.
        QTest::newRow("port and query dropped")
            << "rtmp://h:1935/live/abc?x=1" << "P-0123456789"
            << "srtla://h:5000?streamid=publish:live/abc&passphrase=P-0123456789&latency=3000" << "publish:live/abc";
        // "&" and "=" in the relay's path are encoded, so they stay inside the stream id instead
        // of adding options.
        QTest::newRow("options in the relay's path stay in the stream id")
            << "rtmp://relay.example/live/a&latency=1&mode=listener" << "P-0123456789"
            << "srtla://relay.example:5000?streamid=publish:live/a%26latency%3D1%26mode%3Dlistener"
               "&passphrase=P-0123456789&latency=3000"
            << "publish:live/a&latency=1&mode=listener";
        QTest::newRow("options in the passphrase stay in the passphrase")
            << "srt://h/live/abc" << "pass&streamid=x#y"
            << "srtla://h:5000?streamid=publish:live/abc&passphrase=pass%26streamid%3Dx%23y&latency=3000"
            << "publish:live/abc";
        // An IPv6 host keeps its brackets.
        QTest::newRow("IPv6 host") << "rtmps://[::1]:443/live/abc" << "P-0123456789"
                                   << "srtla://[::1]:5000?streamid=publish:live/abc&passphrase=P-0123456789&latency=3000"
                                   << "publish:live/abc";
    }

    void bondedUrl()
    {
        QFETCH(QString, publish);
        QFETCH(QString, passphrase);
        QFETCH(QString, bonded);
        QFETCH(QString, streamid);

        // bondedUrl returns a maker, which is then applied to the publish address.
        const QString address = RelayEngine::bondedUrl(passphrase)(publish);
        QCOMPARE(address, bonded);
        const QUrlQuery query(QUrl(address).query());
        // Exactly three query items, so nothing in the inputs added another.
        QCOMPARE(query.queryItems().size(), 3);
        QCOMPARE(query.queryItemValue(QStringLiteral("streamid"), QUrl::FullyDecoded), streamid);
        QCOMPARE(query.queryItemValue(QStringLiteral("passphrase"), QUrl::FullyDecoded), passphrase);
        QCOMPARE(query.queryItemValue(QStringLiteral("latency")), QStringLiteral("3000"));
        // Scrubbing the address for the log removes the passphrase.
        QVERIFY(!Log::scrub(address).contains(query.queryItemValue(QStringLiteral("passphrase"))));
    }
};

QTEST_GUILESS_MAIN(TestRelayEngine)
#include "test_relay_engine.moc"
