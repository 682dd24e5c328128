// The bonded upload as the live engine runs it: the worker of a bonded broadcast, its seconds
// reaching the bonding state and the log, its verdict on the upload, the upload rate, and its stop,
// which the next bonded broadcast waits for.
#include "core/log.h"
#include "fake_clock.h"
#include "services/bonding/bond_run.h"
#include "services/bonding/bonding.h"
#include "task_await.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

const StreamTarget kBonded(QStringLiteral("relay"), QStringLiteral("Beamup relay"),
                           QStringLiteral("srtla://relay.example:5000?streamid=publish:live/s1&passphrase=p&latency=3000"));
const StreamTarget kUpright(QStringLiteral("relay"), QStringLiteral("Beamup relay"),
                            QStringLiteral("rtmp://relay.example/live/s2"), true);
const StreamTarget kDirect(QStringLiteral("custom"), QStringLiteral("Local"), QStringLiteral("rtmp://127.0.0.1/app/key"));

// A worker that listens on a fixed port, sends the seconds the test gives it, and takes a while
// on the test's clock to stop.
class FakeBonder final : public PcBonder {
public:
    FakeBonder(test::FakeClock &clock, QStringList &journal, QString name)
        : _clock(clock), _journal(journal), _name(std::move(name))
    {
    }

    [[nodiscard]] int localPort() const override { return 47000; }
    [[nodiscard]] BondStats latest() const override { return stats; }
    QCoro::Task<> stop() override
    {
        _journal << QStringLiteral("stopping ") + _name;
        co_await _clock.sleep(stopTakes, nullptr);
        _journal << QStringLiteral("stopped ") + _name;
    }

    void second(const QVariantList &perLink) { emit links(perLink); }

    BondStats stats;
    std::chrono::milliseconds stopTakes{500};

private:
    test::FakeClock &_clock;
    QStringList &_journal;
    QString _name;
};

QVariantMap link(const QString &name, qint64 bytes)
{
    return {{"name", name}, {"up", true}, {"bytes", bytes}};
}

} // namespace

class TestBondRun : public QObject {
    Q_OBJECT

    test::FakeClock _clock;
    Bonding _bonding;
    QStringList _journal;
    // Each start: how long it takes, and whether it gives a worker.
    std::chrono::milliseconds _startTakes{0};
    bool _starts = true;
    QList<QPointer<FakeBonder>> _made;
    std::unique_ptr<BondRun> _run;

    PcBonder::Starter starter()
    {
        return [this](QString host, int port, PcBonder::LogLine log) -> QCoro::Task<std::unique_ptr<PcBonder>> {
            const QString name = QStringLiteral("w%1").arg(_made.size() + 1);
            _journal << QStringLiteral("starting %1 for %2:%3").arg(name, host).arg(port);
            log(QStringLiteral("bonding: listening"));
            if (_startTakes > 0ms)
                co_await _clock.sleep(_startTakes, nullptr);
            _journal << QStringLiteral("started ") + name;
            if (!_starts)
                co_return std::unique_ptr<PcBonder>();
            auto bonder = std::make_unique<FakeBonder>(_clock, _journal, name);
            _made << bonder.get();
            co_return bonder;
        };
    }

    // The worker made by start number `i + 1`.
    FakeBonder &made(qsizetype i)
    {
        FakeBonder *bonder = _made.value(i);
        Q_ASSERT(bonder);
        return *bonder;
    }

    bool begin(const QList<StreamTarget> &targets) { return test::await(_run->begin(targets, [] { return 42s; })); }

private slots:
    void init()
    {
        Log::resetForTests({}, true);
        _bonding.ended();
        _journal.clear();
        _startTakes = 0ms;
        _starts = true;
        _made.clear();
        _run = std::make_unique<BondRun>(_bonding, starter(), _clock);
    }

    void cleanup() { _run.reset(); }

    void withoutBondedOutputNoWorker()
    {
        QVERIFY(begin({kDirect, kUpright}));
        QVERIFY(_journal.isEmpty());
        QVERIFY(!_run->localPort());
        QVERIFY(!_run->backedUp());
        _run->setUpload(3160.4, 2);
        QCOMPARE(_bonding.uploadKbps(), std::optional(6321));
        _run->end();
        QVERIFY(!_bonding.uploadKbps());
    }

    // The worker runs for the first bonded output's relay; its log lines go to the log under
    // "bonding"; each second reaches the links and the log under "live".
    void bondedOutputStartsTheWorker()
    {
        QVERIFY(begin({kUpright, kBonded}));
        QCOMPARE(_journal, (QStringList{"starting w1 for relay.example:5000", "started w1"}));
        QCOMPARE(_run->localPort(), std::optional(47000));
        QVERIFY(Log::dump().contains("INFO  [bonding] bonding: listening"));

        made(0).second({link("Wi-Fi", 500000), link("Phone (USB)", 125000)});
        QCOMPARE(_bonding.links(), std::optional(QList<BondLink>{{"Wi-Fi", true, 4000}, {"Phone (USB)", true, 1000}}));
        QVERIFY(Log::dump().contains("INFO  [live] bonded over Wi-Fi + Phone (USB)"));
    }

    // The upload rate is what the sender sent in its last second, plus the encoder's rate for
    // every output that isn't bonded; before the sender's first second, the encoder's rate alone.
    void uploadIsWhatTheSenderSent()
    {
        QVERIFY(begin({kBonded, kUpright}));
        _run->setUpload(4160, 2);
        QCOMPARE(_bonding.uploadKbps(), std::optional(8320));
        made(0).second({link("Wi-Fi", 300000), link("Phone (USB)", 200000)});
        QCOMPARE(_bonding.uploadKbps(), std::optional(4000 + 4160));
        _run->setUpload(4000, 2);
        QCOMPARE(_bonding.uploadKbps(), std::optional(4000 + 4000));
        made(0).second({link("Wi-Fi", 1), link("Phone (USB)", 62500)});
        QCOMPARE(_bonding.uploadKbps(), std::optional(500 + 4000));
    }

    void uploadOfABondedBroadcastAlone()
    {
        QVERIFY(begin({kBonded}));
        made(0).second({link("Wi-Fi", 312500)});
        QCOMPARE(_bonding.uploadKbps(), std::optional(2500));
        _run->setUpload(8160, 1);
        QCOMPARE(_bonding.uploadKbps(), std::optional(2500));
    }

    // The worker's verdict counts while it answers; one that fell silent for 2 s counts no more.
    void backedUpWhileTheWorkerAnswers()
    {
        QVERIFY(begin({kBonded}));
        FakeBonder &bonder = made(0);
        bonder.stats.backedUp = true;
        QVERIFY2(!_run->backedUp(), "nothing heard yet");
        bonder.second({});
        QVERIFY(_run->backedUp());
        _clock.advance(2000ms);
        QVERIFY(_run->backedUp());
        _clock.advance(1ms);
        QVERIFY(!_run->backedUp());
        bonder.second({});
        QVERIFY(_run->backedUp());
        bonder.stats.backedUp = false;
        QVERIFY(!_run->backedUp());
    }

    void workerThatDoesNotStart()
    {
        _starts = false;
        QVERIFY(!begin({kBonded}));
        QVERIFY(!_run->localPort());
    }

    // The end forgets the worker and the broadcast's values at once; the worker's stop runs on,
    // and the run is settled once it has stopped.
    void endStopsTheWorker()
    {
        QVERIFY(begin({kBonded}));
        QPointer<FakeBonder> bonder = &made(0);
        bonder->second({link("Wi-Fi", 1000)});
        _bonding.setNotBonding(true);
        _run->setUpload(1000, 1);

        _run->end();
        QVERIFY(!_bonding.links());
        QVERIFY(!_bonding.uploadKbps());
        QVERIFY(!_bonding.notBonding());
        QVERIFY(!_run->localPort());
        QCOMPARE(_journal.last(), "stopping w1");
        // A second still on its way changes nothing.
        bonder->second({link("Wi-Fi", 1000)});
        QVERIFY(!_bonding.links());

        test::Started<void> settled(_run->settled());
        QCoreApplication::processEvents();
        QVERIFY(!settled.done());
        _clock.advance(500ms);
        QTRY_VERIFY(settled.done());
        QCOMPARE(_journal.last(), "stopped w1");
        QTRY_VERIFY(!bonder);
    }

    // Two workers never run side by side: a new bonded start waits for the last one's stop.
    void nextStartWaitsForTheLastStop()
    {
        QVERIFY(begin({kBonded}));
        _run->end();
        test::Started<bool> next(_run->begin({kBonded}, [] { return 0s; }));
        QCoreApplication::processEvents();
        QCOMPARE(_journal, (QStringList{"starting w1 for relay.example:5000", "started w1", "stopping w1"}));
        _clock.advance(500ms);
        QTRY_VERIFY(next.done());
        QVERIFY(next.value());
        QCOMPARE(_journal, (QStringList{"starting w1 for relay.example:5000", "started w1", "stopping w1", "stopped w1",
                                        "starting w2 for relay.example:5000", "started w2"}));
    }

    // An end that comes while the worker is starting: the worker that then arrives is stopped at
    // once and the start answers false.
    void endWhileStarting()
    {
        _startTakes = 3s;
        test::Started<bool> starting(_run->begin({kBonded}, [] { return 0s; }));
        test::Started<void> settledEarly(_run->settled());
        _run->end();
        _clock.advance(3s);
        QTRY_VERIFY(starting.done());
        QVERIFY(!starting.value());
        QVERIFY(!_run->localPort());
        QCOMPARE(_journal.mid(1), (QStringList{"started w1", "stopping w1"}));
        QVERIFY2(!settledEarly.done(), "the worker is still stopping");
        _clock.advance(500ms);
        QTRY_VERIFY(settledEarly.done());
        QCOMPARE(_journal.last(), "stopped w1");
    }
};

QTEST_GUILESS_MAIN(TestBondRun)
#include "test_bond_run.moc"
