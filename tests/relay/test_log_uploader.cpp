#include "services/relay/log_uploader.h"

#include "core/app_config.h"
#include "core/log.h"
#include "fake_clock.h"
#include "relay_peer.h"
#include "services/relay/relay_api.h"

#include <QCoreApplication>
#include <QTest>

#include <QCoroTask>

#include <stdexcept>

using namespace beamup;
using namespace std::chrono_literals;

using Timeline = QList<std::pair<int, LivePhase>>; // second, phase
using Seconds = QList<qint64>;
Q_DECLARE_METATYPE(Timeline)

namespace {

// The engine's status stream.
class StatusSource : public QObject {
    Q_OBJECT

signals:
    void status(const LiveStatus &status);
};

// A relay stand-in behind the send function: notes when and what it was sent, takes its time
// in virtual time, and accepts, refuses or throws as the test says.
struct ScriptedRelay {
    test::FakeClock &clock;
    bool accept = true;
    bool throws = false;
    std::chrono::milliseconds takes{0};
    Seconds at{};
    QStringList texts{};

    // The sending itself is a function of its own: a coroutine made by a lambda reads its captures
    // through the lambda, which goes with the uploader while a send may still be waiting.
    LogUploader::Send send()
    {
        return [this](QString text) { return receive(this, std::move(text)); };
    }

    static QCoro::Task<bool> receive(ScriptedRelay *relay, QString text)
    {
        relay->at.append(std::chrono::duration_cast<std::chrono::seconds>(relay->clock.elapsed()).count());
        relay->texts.append(text);
        if (relay->takes > 0ms)
            co_await relay->clock.sleep(relay->takes, nullptr);
        if (relay->throws)
            throw std::runtime_error("relay stand-in failed");
        co_return relay->accept;
    }
};

} // namespace

class TestLogUploader : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeClock> _clock;
    std::unique_ptr<StatusSource> _engine;
    std::unique_ptr<ScriptedRelay> _relay;
    std::unique_ptr<LogUploader> _uploader;

    void emitPhase(LivePhase phase)
    {
        LiveStatus status;
        status.phase = phase;
        emit _engine->status(status);
    }

private slots:
    void init()
    {
        Log::resetForTests(nullptr, true);
        _clock = std::make_unique<test::FakeClock>();
        _engine = std::make_unique<StatusSource>();
        _relay = std::make_unique<ScriptedRelay>(ScriptedRelay{.clock = *_clock});
        _uploader = std::make_unique<LogUploader>(_engine.get(), &StatusSource::status, _relay->send(),
                                                  LogUploader::kInterval, *_clock);
        _uploader->start();
    }
    void cleanup()
    {
        _uploader.reset();
        // Let the waits of a finished uploader run out before its clock goes.
        _clock->advance(10min);
        _relay.reset();
        _engine.reset();
        _clock.reset();
    }

    void uploadsFollowTheBroadcast_data()
    {
        QTest::addColumn<Timeline>("timeline");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("takes"); // seconds an upload takes
        QTest::addColumn<Seconds>("expected");
        using P = LivePhase;
        QTest::newRow("95 s broadcast")
            << Timeline{{0, P::starting}, {2, P::live}, {95, P::stopping}, {96, P::idle}} << true << 0 << Seconds{30, 60, 90, 106};
        QTest::newRow("relay refuses everything") << Timeline{{0, P::live}, {25, P::idle}} << false << 0 << Seconds{35, 65, 95};
        QTest::newRow("failed ends it too")
            << Timeline{{0, P::starting}, {10, P::live}, {45, P::failed}} << true << 0 << Seconds{30, 55};
        QTest::newRow("new broadcast ends the retries")
            << Timeline{{0, P::live}, {5, P::idle}, {20, P::live}, {22, P::idle}} << false << 0 << Seconds{15, 32, 62, 92};
        QTest::newRow("ended twice before the first upload")
            << Timeline{{0, P::live}, {3, P::idle}, {5, P::starting}, {6, P::idle}} << true << 0 << Seconds{16};
        QTest::newRow("never live") << Timeline{{0, P::idle}, {5, P::failed}, {9, P::idle}} << true << 0 << Seconds{};
        // The tick at 60 s and the first try after the end meet an upload under way and pass.
        QTest::newRow("slow relay") << Timeline{{0, P::live}, {100, P::idle}} << true << 40 << Seconds{30, 90, 140};
    }
    void uploadsFollowTheBroadcast()
    {
        QFETCH(Timeline, timeline);
        QFETCH(bool, accept);
        QFETCH(int, takes);
        QFETCH(Seconds, expected);
        _relay->accept = accept;
        _relay->takes = std::chrono::seconds(takes);

        for (int second = 0; second <= 400; ++second) {
            Log::i(QStringLiteral("test"), QStringLiteral("second %1").arg(second));
            for (const auto &[at, phase] : std::as_const(timeline)) {
                if (at == second)
                    emitPhase(phase);
            }
            _clock->advance(1s);
        }

        QCOMPARE(_relay->at, expected);
    }

    void eachUploadCarriesWhatIsNew()
    {
        const auto flush = [this] { return QCoro::waitFor(_uploader->flush()); };
        Log::i(QStringLiteral("test"), QStringLiteral("one"));
        Log::i(QStringLiteral("test"), QStringLiteral("two"));
        const QStringList first = Log::since(0);

        QVERIFY(flush());
        QCOMPARE(_relay->texts.last(), first.join(u'\n') + u'\n');

        // Nothing new: nothing is sent.
        QVERIFY(flush());
        QCOMPARE(_relay->texts.size(), 1);

        // A refused upload is offered again, with what came after it.
        const qint64 mark = Log::total();
        Log::i(QStringLiteral("test"), QStringLiteral("three"));
        _relay->accept = false;
        QVERIFY(!flush());
        Log::i(QStringLiteral("test"), QStringLiteral("four"));
        _relay->accept = true;
        QVERIFY(flush());
        QCOMPARE(_relay->texts.last(), Log::since(mark).join(u'\n') + u'\n');
        QVERIFY(_relay->texts.last().contains(QStringLiteral("three")));

        // A send that throws counts as refused and leaves the uploader free for the next one.
        Log::i(QStringLiteral("test"), QStringLiteral("five"));
        _relay->throws = true;
        QVERIFY(!flush());
        _relay->throws = false;
        QVERIFY(flush());
        QVERIFY(_relay->texts.last().contains(QStringLiteral("five")));
    }

    void oneUploadAtATime()
    {
        Log::i(QStringLiteral("test"), QStringLiteral("before"));
        _relay->takes = 5s;
        QCoro::Task<bool> first = _uploader->flush();
        QCOMPARE(_relay->texts.size(), 1);

        Log::i(QStringLiteral("test"), QStringLiteral("during"));
        QVERIFY(!QCoro::waitFor(_uploader->flush()));
        QCOMPARE(_relay->texts.size(), 1);

        _clock->advance(5s);
        QVERIFY(QCoro::waitFor(std::move(first)));
        // The line that came during the upload goes with the next one, and only it.
        _relay->takes = 0s;
        QVERIFY(QCoro::waitFor(_uploader->flush()));
        QCOMPARE(_relay->texts.size(), 2);
        QVERIFY(!_relay->texts.last().contains(QStringLiteral("before")));
        QVERIFY(_relay->texts.last().contains(QStringLiteral("during")));
    }

    void longTextsKeepTheirNewestPart()
    {
        for (int i = 0; i < 300; ++i)
            Log::i(QStringLiteral("test"), QStringLiteral("%1 ").arg(i, 4, 10, QLatin1Char('0')) + QString(1000, u'x'));
        const QString whole = Log::since(0).join(u'\n') + u'\n';
        QVERIFY(whole.size() > 300'000);

        QVERIFY(QCoro::waitFor(_uploader->flush()));

        QCOMPARE(_relay->texts.last().size(), LogUploader::kMaxText);
        QCOMPARE(_relay->texts.last(), whole.right(LogUploader::kMaxText));
    }

    // The upload as the program ends: what is new goes, after an upload already under way, and
    // the end waits for it no longer than the limit, whatever the relay does.
    void lastUpload_data()
    {
        QTest::addColumn<int>("underWay"); // seconds an upload already under way takes; -1: none
        QTest::addColumn<int>("takes"); // seconds the last upload takes
        QTest::addColumn<int>("sends");
        QTest::addColumn<qint64>("endsAt"); // milliseconds
        const qint64 limit = LogUploader::kLastUploadLimit.count();
        QTest::newRow("accepted at once") << -1 << 0 << 1 << qint64(0);
        QTest::newRow("a relay that never answers") << -1 << 600 << 1 << limit;
        QTest::newRow("after the upload under way") << 1 << 0 << 2 << qint64(1000);
        QTest::newRow("the upload under way never ends") << 600 << 0 << 1 << limit;
    }
    void lastUpload()
    {
        QFETCH(int, underWay);
        QFETCH(int, takes);
        QFETCH(int, sends);
        QFETCH(qint64, endsAt);
        std::optional<QCoro::Task<bool>> earlier;
        if (underWay >= 0) {
            Log::i(QStringLiteral("test"), QStringLiteral("while live"));
            _relay->takes = std::chrono::seconds(underWay);
            earlier.emplace(_uploader->flush());
        }
        Log::i(QStringLiteral("test"), QStringLiteral("SIGTERM: quitting"));
        _relay->takes = std::chrono::seconds(takes);

        bool ended = false;
        QCoro::connect(_uploader->lastUpload(), this, [&] { ended = true; });
        // It ends at that moment, not before.
        if (endsAt > 0) {
            _clock->advance(std::chrono::milliseconds(endsAt - 1));
            QCoreApplication::processEvents();
            QVERIFY(!ended);
            _clock->advance(1ms);
        }
        QTRY_VERIFY(ended);
        QCOMPARE(_relay->texts.size(), sends);
        // Unless the upload under way held the end, the last lines went.
        QCOMPARE(_relay->texts.last().contains(QStringLiteral("SIGTERM: quitting")), underWay < 600);
        if (earlier) {
            _clock->advance(10min);
            QCoro::waitFor(std::move(*earlier));
        }
    }

    void goneDuringTheWaitAfterTheEnd()
    {
        Log::i(QStringLiteral("test"), QStringLiteral("line"));
        emitPhase(LivePhase::live);
        emitPhase(LivePhase::idle);
        _uploader.reset();
        _clock->advance(2min);
        QVERIFY(_relay->at.isEmpty());
    }

    // The send function that start-up gives the uploader: the relay's log upload under the
    // device id.
    void sendsToTheRelay_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("stored") << 204 << true;
        QTest::newRow("server error") << 500 << false;
    }
    void sendsToTheRelay()
    {
        QFETCH(int, status);
        QFETCH(bool, accepted);
        test::RelayPeer peer;
        AppConfig config;
        config.relayUrl = peer.baseUrl();
        config.relaySecret = peer.options().secret;
        auto relay = HttpRelayApi::fromConfig(config, *_clock);
        if (status != 204)
            peer.answerNext(test::LocalHttpResponse::plain(status, {}, {}));
        LogUploader uploader(_engine.get(), &StatusSource::status, LogUploader::sendingTo(relay.get(), QStringLiteral("0123456789abcdef")),
                             LogUploader::kInterval, *_clock);
        Log::i(QStringLiteral("test"), QStringLiteral("on the road"));

        QCOMPARE(QCoro::waitFor(uploader.flush()), accepted);

        QCOMPARE(peer.logs().size(), accepted ? 1 : 0);
        if (accepted) {
            QCOMPARE(peer.logs().first().first, QStringLiteral("0123456789abcdef"));
            QVERIFY(peer.logs().first().second.contains("on the road"));
        }
        // Without the relay client the upload simply fails.
        relay.reset();
        Log::i(QStringLiteral("test"), QStringLiteral("later"));
        QVERIFY(!QCoro::waitFor(uploader.flush()));
    }
};

QTEST_GUILESS_MAIN(TestLogUploader)
#include "test_log_uploader.moc"
