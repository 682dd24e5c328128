// The program stops running for a while during a broadcast, as when its window freezes or the
// machine swaps, with real FFmpeg and two ingests: FFmpeg and its senders go on meanwhile, for as
// long as it lasts (nothing they write waits for the program to read it), and when the program
// runs again, every destination is still on air, its stream without a hole.
#include "core/log.h"
#include "services/ffmpeg/live_engine.h"

#include "media_probe.h"
#include "real_engine.h"
#include "rtmp_ingest_peer.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace beamup;

namespace {

const QString kAlpha = QStringLiteral("alpha_frozen_key_1");
const QString kBravo = QStringLiteral("bravo_frozen_key_2");

} // namespace

class TestFrozenProgram : public QObject {
    Q_OBJECT

private slots:
    void destinationsStayOnAir_data()
    {
        QTest::addColumn<int>("frozenMs");
        QTest::newRow("half a second") << 500;
        QTest::newRow("5 s") << 5000;
        QTest::newRow("8 s") << 8000;
        QTest::newRow("30 s") << 30000;
    }

    void destinationsStayOnAir()
    {
        QFETCH(int, frozenMs);
        test::RealEngine real;
        LiveEngine &engine = real.live();
        test::RtmpIngestPeer alpha;
        QVERIFY(alpha.start());
        test::RtmpIngestPeer bravo;
        QVERIFY(bravo.start());
        QSignalSpy failed(&engine, &LiveEngine::targetFailed);
        QSignalSpy reconnecting(&engine, &LiveEngine::targetReconnecting);
        QSignalSpy heldUp(&engine, &LiveEngine::targetHeldUp);
        QVERIFY(test::RealEngine::started(engine.start(
            6000, CaptureDevice::testPicture(), 30, 720, CaptureDevice::silence(), std::nullopt, std::nullopt,
            {StreamTarget(QStringLiteral("custom"), QStringLiteral("Alpha"), alpha.publishUrl(kAlpha)),
             StreamTarget(QStringLiteral("custom"), QStringLiteral("Bravo"), bravo.publishUrl(kBravo))})));
        QVERIFY(alpha.receives(kAlpha, 300'000, 15000));
        QVERIFY(bravo.receives(kBravo, 300'000, 15000));
        QTRY_VERIFY_WITH_TIMEOUT(real.feed().info().has_value(), 10000);

        // Nothing of the program runs: its preview's frames and every report of FFmpeg and its
        // senders wait in their pipes.
        const qint64 alphaBefore = alpha.bytesReceived(kAlpha);
        const qint64 bravoBefore = bravo.bytesReceived(kBravo);
        QThread::msleep(frozenMs);
        QVERIFY(alpha.bytesReceived(kAlpha) > alphaBefore && bravo.bytesReceived(kBravo) > bravoBefore);

        // Running again, it reads all that and finds nobody held up: both ingests go on taking
        // the broadcast, for as long as the freeze and more.
        const qint64 mediaAfter = real.mediaUs() + 1000 * qint64(frozenMs) + 3'000'000;
        QTRY_VERIFY_WITH_TIMEOUT(real.mediaUs() > mediaAfter, frozenMs + 20000);
        QVERIFY(alpha.receives(kAlpha, alpha.bytesReceived(kAlpha) + 300'000, 10000));
        QVERIFY(bravo.receives(kBravo, bravo.bytesReceived(kBravo) + 300'000, 10000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(reconnecting.count(), 0);
        QCOMPARE(heldUp.count(), 0);
        QVERIFY(!Log::dump().contains(QStringLiteral("nothing gets through")));
        QCOMPARE(engine.status().phase, LivePhase::live);
        QVERIFY(real.feed().info().has_value());
        real.stop();
        QCOMPARE(engine.status(), LiveStatus::idle());
        // Judged in the streams' own time: each ingest got the broadcast whole, the freeze included.
        for (const auto &[ingest, key] : {std::pair{&alpha, kAlpha}, std::pair{&bravo, kBravo}}) {
            const test::Packets pictures = test::MediaProbe::packets(ingest->recordedFile(key), QStringLiteral("video"));
            QVERIFY(pictures.times.size() > 30 * (frozenMs / 1000 + 3));
            QVERIFY2(pictures.largestGap() < 0.2, qPrintable(QString::number(pictures.largestGap())));
        }
    }
};

QTEST_GUILESS_MAIN(TestFrozenProgram)
#include "test_frozen_program.moc"
