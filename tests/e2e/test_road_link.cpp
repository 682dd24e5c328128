// A broadcast over a road's uplink, with real FFmpeg and a real RTMP ingest on the far side of an
// emulated link (delay, rate, loss, blackouts): dead spots, a far ingest and an upload slower than
// the stream. Judged in the stream's own time, as the ingest recorded it.
#include "models/stream_quality.h"
#include "services/ffmpeg/live_engine.h"

#include "emulated_link.h"
#include "media_probe.h"
#include "real_engine.h"
#include "rtmp_ingest_peer.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("road_link_stream_key_1");

// An ingest across `link`, started in its far namespace, and the engine in its near one, where the
// broadcast's processes start.
struct Road {
    test::EmulatedLink link;
    std::unique_ptr<test::RtmpIngestPeer> ingest;
    std::unique_ptr<test::InNamespace> near;
    std::unique_ptr<test::RealEngine> real;

    bool start(const test::EmulatedLink::Shape &shape)
    {
        if (!link.start(shape)) {
            qWarning("%s", qPrintable(link.reason()));
            return false;
        }
        {
            const test::InNamespace far(link.farNamespace());
            ingest = std::make_unique<test::RtmpIngestPeer>(test::EmulatedLink::farAddress());
            if (!far.entered() || !ingest->start())
                return false;
        }
        near = std::make_unique<test::InNamespace>(link.nearNamespace());
        real = std::make_unique<test::RealEngine>();
        return near->entered();
    }

    [[nodiscard]] LiveEngine &engine() const { return real->live(); }

    bool broadcast(int kbps)
    {
        return test::RealEngine::started(engine().start(
            kbps, CaptureDevice::testPicture(), 30, 720, CaptureDevice::silence(), std::nullopt, std::nullopt,
            {StreamTarget(QStringLiteral("custom"), QStringLiteral("Road"), ingest->publishUrl(kKey))}))
            .has_value();
    }

    // Waits until the broadcast has made `seconds` more of its media.
    bool goesOn(int seconds, int timeoutS) const
    {
        const qint64 until = real->mediaUs() + 1'000'000 * qint64(seconds);
        return QTest::qWaitFor([&] { return real->mediaUs() > until; }, timeoutS * 1000);
    }

    [[nodiscard]] test::Packets pictures() const
    {
        return test::MediaProbe::packets(ingest->recordedFile(kKey), QStringLiteral("video"));
    }
};

} // namespace

class TestRoadLink : public QObject {
    Q_OBJECT

private slots:
    // A dead spot (nothing passes either way) never costs the destination: once TCP's own
    // retransmissions get through again, the ingest gets the stream again, from a key frame,
    // its hole no longer than the blackout and TCP's back-off.
    void deadSpot_data()
    {
        QTest::addColumn<int>("blackoutS");
        QTest::addColumn<int>("rttMs");
        for (const int rtt : {40, 300}) {
            for (const int blackout : {1, 3, 5, 10})
                QTest::addRow("%d s at %d ms", blackout, rtt) << blackout << rtt;
        }
    }

    void deadSpot()
    {
        QFETCH(int, blackoutS);
        QFETCH(int, rttMs);
        Road road;
        QVERIFY(road.start({.rtt = std::chrono::milliseconds(rttMs), .rateBps = 20'000'000}));
        QSignalSpy failed(&road.engine(), &LiveEngine::targetFailed);
        QSignalSpy heldUp(&road.engine(), &LiveEngine::targetHeldUp);
        QSignalSpy recovered(&road.engine(), &LiveEngine::targetRecovered);
        QSignalSpy reached(&road.engine(), &LiveEngine::targetReached);
        QVERIFY(road.broadcast(6000));
        QTRY_COMPARE_WITH_TIMEOUT(reached.count(), 1, 20000);
        QVERIFY(road.goesOn(6, 30));

        road.link.blackout(std::chrono::seconds(blackoutS));
        QTRY_VERIFY_WITH_TIMEOUT(road.link.recoveredAfter().has_value(), blackoutS * 3000 + 40000);
        const double recoveredS = double(road.link.recoveredAfter()->count()) / 1000;
        QVERIFY(road.goesOn(6, 40));
        QTRY_COMPARE_WITH_TIMEOUT(heldUp.count(), recovered.count(), 10000);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(road.engine().status().phase, LivePhase::live);
        road.real->stop();

        const test::Packets pictures = road.pictures();
        const QString seen = QStringLiteral("TCP recovered after %1 s; largest hole %2 s")
                                 .arg(recoveredS)
                                 .arg(pictures.largestGap());
        qInfo("%s", qPrintable(seen));
        QVERIFY2(pictures.largestGap() <= recoveredS + 1, qPrintable(seen));
        QVERIFY(pictures.runsBeginWithKeys(0.2));
        QVERIFY(pictures.times.last() - pictures.times.first() > 12 - 1);
    }

    // An ingest 300 ms away takes the whole stream at the full default bitrate, without a hole.
    void farIngest()
    {
        Road road;
        QVERIFY(road.start({.rtt = 300ms, .rateBps = 20'000'000}));
        QSignalSpy heldUp(&road.engine(), &LiveEngine::targetHeldUp);
        QSignalSpy tooSlow(&road.engine(), &LiveEngine::targetTooSlow);
        QSignalSpy reached(&road.engine(), &LiveEngine::targetReached);
        QVERIFY(road.broadcast(StreamQuality::defaultPreset().kbps));
        QTRY_COMPARE_WITH_TIMEOUT(reached.count(), 1, 20000);
        const qint64 from = road.real->mediaUs();
        QVERIFY(road.goesOn(30, 60));
        const double madeS = double(road.real->mediaUs() - from) / 1e6;
        // What it has sent has reached the ingest by a round trip or so after.
        QTest::qWait(2000);
        road.real->stop();

        const test::Packets pictures = road.pictures();
        QVERIFY2(pictures.largestGap() < 0.2, qPrintable(QString::number(pictures.largestGap())));
        QVERIFY2(pictures.times.last() - pictures.times.first() >= madeS,
                 qPrintable(QStringLiteral("%1 s of %2").arg(pictures.times.last() - pictures.times.first()).arg(madeS)));
        QCOMPARE(heldUp.count(), 0);
        QCOMPARE(tooSlow.count(), 0);
    }

    // An upload slower than the stream: the destination is told so, and what is left out is left
    // out in whole groups of pictures, each hole one group at most, the stream going on from a key
    // frame; the destination is never dropped.
    void uploadTooSlow()
    {
        Road road;
        QVERIFY(road.start({.rtt = 40ms, .rateBps = 6'000'000}));
        QSignalSpy failed(&road.engine(), &LiveEngine::targetFailed);
        QSignalSpy tooSlow(&road.engine(), &LiveEngine::targetTooSlow);
        QSignalSpy reached(&road.engine(), &LiveEngine::targetReached);
        QVERIFY(road.broadcast(8000));
        QTRY_COMPARE_WITH_TIMEOUT(reached.count(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!tooSlow.isEmpty(), 90000);
        QCOMPARE(tooSlow.first(), (QList<QVariant>{0, true}));
        QVERIFY(road.goesOn(10, 30));
        QCOMPARE(failed.count(), 0);
        road.real->stop();

        const test::Packets pictures = road.pictures();
        QVERIFY(!pictures.holes(0.2).isEmpty());
        for (const auto &[before, after] : pictures.holes(0.2))
            QVERIFY2(after - before <= 2.1, qPrintable(QStringLiteral("a hole from %1 s to %2 s").arg(before).arg(after)));
        QVERIFY(pictures.runsBeginWithKeys(0.2));
    }
};

QTEST_GUILESS_MAIN(TestRoadLink)
#include "test_road_link.moc"
