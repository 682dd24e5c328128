// A network camera whose picture stops for a while, as one on a Wi-Fi that drops out, with real
// FFmpeg and two real ingests: the pause is nobody's silence. Each ingest's picture stands still
// for as long as the camera's did; while it lasts the status says the camera sends nothing, and
// once the picture is back it says so, with how long it was away. No destination is held up or
// dropped, and both take the broadcast again once the picture comes back. The level shown is the
// camera's sound as it comes: none while the camera sends none, and never the silence put in
// place of what it didn't send.
#include "core/log.h"
#include "services/ffmpeg/live_engine.h"

#include "media_probe.h"
#include "real_engine.h"
#include "rtmp_ingest_peer.h"
#include "rtsp_camera_peer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace beamup;

namespace {

const QString kAlpha = QStringLiteral("alpha_camera_pause_key_1");
const QString kBravo = QStringLiteral("bravo_camera_pause_key_2");

} // namespace

class TestCameraPause : public QObject {
    Q_OBJECT

private slots:
    void pauseIsNobodysSilence_data()
    {
        QTest::addColumn<int>("pause");
        QTest::addColumn<bool>("soundToo");
        QTest::newRow("5 s") << 5 << false;
        QTest::newRow("20 s") << 20 << false;
        QTest::newRow("5 s, its sound too") << 5 << true;
        QTest::newRow("20 s, its sound too") << 20 << true;
    }

    void pauseIsNobodysSilence()
    {
        QFETCH(int, pause);
        QFETCH(bool, soundToo);
        test::RealEngine real;
        LiveEngine &engine = real.live();
        test::RtmpIngestPeer alpha;
        test::RtmpIngestPeer bravo;
        QVERIFY(alpha.start());
        QVERIFY(bravo.start());
        test::RtspCameraPeer camera;
        QVERIFY(camera.start());
        const CaptureDevice yard{.name = QStringLiteral("Yard"), .altName = QStringLiteral("beamup:net:yard"),
                                 .kind = DeviceKind::video, .url = camera.pauseUrl(pause, soundToo), .hasAudio = true};
        const QList<std::pair<test::RtmpIngestPeer *, QString>> ingests{{&alpha, kAlpha}, {&bravo, kBravo}};
        QSignalSpy failed(&engine, &LiveEngine::targetFailed);
        QSignalSpy heldUp(&engine, &LiveEngine::targetHeldUp);
        QSignalSpy reached(&engine, &LiveEngine::targetReached);
        // When the status began and stopped saying that the camera sends nothing, and how long it
        // then said the camera had been away.
        QElapsedTimer clock;
        clock.start();
        QList<qint64> quietChanges;
        std::optional<std::chrono::milliseconds> backAfter;
        // Whether a level was shown, and whether none was, while the camera was said to send nothing.
        bool levelInPause = false;
        bool noLevelInPause = false;
        connect(&engine, &LiveEngine::statusChanged, this, [&](const LiveStatus &status) {
            if (bool(status.cameraQuietFor) != (quietChanges.size() % 2 == 1))
                quietChanges << clock.elapsed();
            if (status.cameraBackAfter && !backAfter)
                backAfter = status.cameraBackAfter;
            if (status.cameraQuietFor) {
                levelInPause |= engine.micLevel().has_value();
                noLevelInPause |= !engine.micLevel();
            }
        });
        // The levels shown from the first of the camera's tone on; none is shown as "nothing heard".
        QList<std::optional<double>> levels;
        connect(&engine, &LiveEngine::micLevelChanged, this, [&] {
            if (!levels.isEmpty() || engine.micLevel().value_or(0) > 0.1)
                levels << engine.micLevel();
        });
        QVERIFY(test::RealEngine::started(engine.start(
            6000, yard, 30, 720, CaptureDevice::cameraSound(), std::nullopt, std::nullopt,
            {StreamTarget(QStringLiteral("custom"), QStringLiteral("Alpha"), alpha.publishUrl(kAlpha)),
             StreamTarget(QStringLiteral("custom"), QStringLiteral("Bravo"), bravo.publishUrl(kBravo))})));
        QTRY_COMPARE_WITH_TIMEOUT(reached.count(), 2, 20000);
        QVERIFY(quietChanges.isEmpty());

        // The camera pauses 8 s after it began, for `pause` seconds: said while it lasts, less the
        // 2 s it takes to tell a pause, and said to be over once the picture is back.
        QTRY_VERIFY_WITH_TIMEOUT(backAfter.has_value(), (8 + pause + 10) * 1000);
        QCOMPARE(quietChanges.size(), 2);
        const double said = double(quietChanges.at(1) - quietChanges.at(0)) / 1000;
        QVERIFY2(said > pause - 3.5 && said < pause, qPrintable(QString::number(said)));
        QVERIFY2(std::abs(double(backAfter->count()) / 1000 - pause) < 1.5, qPrintable(QString::number(backAfter->count())));
        QVERIFY(!engine.status().cameraQuietFor);

        // Soon after it is back, each ingest's picture has stood still for the pause, once, and
        // moves again.
        for (const auto &[ingest, key] : ingests) {
            const QString file = ingest->recordedFile(key);
            QTRY_VERIFY_WITH_TIMEOUT(!test::MediaProbe::freezes(file, 1.5).isEmpty(), 20000);
            const QList<double> freezes = test::MediaProbe::freezes(file, 1.5);
            QStringList lengths;
            for (const double length : freezes)
                lengths << QString::number(length);
            QVERIFY2(freezes.size() == 1 && std::abs(freezes.first() - pause) < 1.5,
                     qPrintable(key + QStringLiteral(" stood still for: ") + lengths.join(QStringLiteral(", "))));
            QVERIFY(ingest->receives(key, ingest->bytesReceived(key) + 100'000, 15000));
        }
        // The camera's tone is heard throughout, but while the camera sends no sound: then nothing.
        QVERIFY(levels.size() > 10);
        QVERIFY(engine.micLevel().value_or(0) > 0.1);
        for (const std::optional<double> &level : std::as_const(levels))
            QVERIFY2(!level || *level > 0.1, qPrintable(QString::number(*level)));
        QVERIFY(soundToo ? noLevelInPause : levelInPause);
        QCOMPARE(engine.status().phase, LivePhase::live);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(heldUp.count(), 0);
        QVERIFY(!Log::dump().contains(QStringLiteral("nothing gets through")));
        QVERIFY(!Log::dump().contains(QStringLiteral("nothing got through")));
        real.stop();
        QCOMPARE(engine.status(), LiveStatus::idle());

        for (const auto &[ingest, key] : ingests)
            QTRY_COMPARE(ingest->publishEndings(key), QList<bool>{true});
    }
};

QTEST_GUILESS_MAIN(TestCameraPause)
#include "test_camera_pause.moc"
