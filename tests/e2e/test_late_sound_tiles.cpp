// A network camera whose sound comes late or never, seen where the user reads it: the controller
// over the real engine, two stream-key destinations at a real ingest. The encoder given up on for
// want of the sound is replaced by one with silence, its send queue with it; that is one broadcast
// to the user: no destination is ever dropped, the broadcast never reaches nobody, each tile is
// Live once its ingest takes the publish, and each ingest gets one publish that ends with its
// goodbye.
#include "core/log.h"
#include "models/capture_device.h"
#include "models/destination_preset.h"
#include "services/platforms/custom_rtmp_connector.h"
#include "state/app_controller.h"

#include "controller_rig.h"
#include "rtsp_camera_peer.h"
#include "task_await.h"

#include <QRegularExpression>
#include <QTest>

using namespace beamup;

namespace {

const QString kSilenceLine = QStringLiteral("no sound from Yard after 6 s while its picture comes; going on with silence");

QList<DestinationPhase> phasesOf(const AppController &c)
{
    QList<DestinationPhase> phases;
    for (const LiveDestination &destination : c.liveDestinations())
        phases << destination.phase;
    return phases;
}

} // namespace

class TestLateSoundTiles : public QObject {
    Q_OBJECT

private slots:
    void everyTileLiveAfterTheRestart_data()
    {
        QTest::addColumn<int>("late");
        QTest::addColumn<QString>("tag");
        QTest::newRow("sound 30 s late") << 30 << "late";
        QTest::newRow("no sound ever") << -1 << "never";
    }

    void everyTileLiveAfterTheRestart()
    {
        QFETCH(int, late);
        QFETCH(QString, tag);
        test::ControllerRig rig;
        QVERIFY(rig.start());
        test::RtspCameraPeer camera;
        QVERIFY(camera.start());
        QVERIFY(rig.build({}));
        AppController &c = rig.controller();

        const QStringList keys{"tiles_" + tag + "_alpha_0123456789", "tiles_" + tag + "_bravo_0123456789"};
        for (const QString &key : keys) {
            std::unique_ptr<CustomRtmpConnector> draft = c.draftDestination(DestinationPreset::other());
            const Result<void> saved = test::await(
                draft->save(key, key.section('_', 2, 2), QStringLiteral("rtmp://127.0.0.1:%1/live").arg(rig.ingest().port())),
                test::kStoreWait);
            QVERIFY2(saved, saved ? "" : qPrintable(saved.error().toString()));
            const QString id = draft->id();
            QVERIFY(test::await(c.commitDestination(draft.release()), test::kStoreWait));
            test::await(c.toggleDestination(id, true), test::kStoreWait);
        }
        const CaptureDevice yard{.name = QStringLiteral("Yard"), .altName = QStringLiteral("beamup:net:yard"),
                                 .kind = DeviceKind::video, .url = camera.lateSoundUrl(late), .hasAudio = true};
        test::await(c.setCamera(yard), test::kStoreWait);
        test::await(c.setMicrophone(CaptureDevice::cameraSound()), test::kStoreWait);
        test::await(c.setTitle(QStringLiteral("Yard at dusk")), test::kStoreWait);
        test::await(c.setRecordEnabled(true), test::kStoreWait);
        QTRY_VERIFY2_WITH_TIMEOUT(c.canBeamup(), qPrintable(c.blockedReason().value_or(QString())), 20000);

        // Whatever the destinations go through, none is ever dropped and somebody always receives.
        QList<DestinationPhase> worst;
        bool reachedNobody = false;
        connect(&c, &AppController::changed, this, [&] {
            reachedNobody = reachedNobody || c.reachesNobody();
            for (const DestinationPhase phase : phasesOf(c)) {
                if (phase == DestinationPhase::failed && !worst.contains(phase))
                    worst << phase;
            }
        });
        test::await(c.beamUp({}), 30000);
        QVERIFY2(!c.notice(), qPrintable(c.notice().value_or(QString())));
        QCOMPARE(c.liveDestinations().size(), 2);

        QTRY_VERIFY_WITH_TIMEOUT(Log::dump().contains(kSilenceLine), 30000);
        // Every tile Live once its ingest takes the publish of the encoder with silence.
        QTRY_VERIFY_WITH_TIMEOUT(rig.ingest().publishCount(keys.at(0)) == 1 && rig.ingest().publishCount(keys.at(1)) == 1,
                                 20000);
        QTRY_COMPARE_WITH_TIMEOUT(phasesOf(c), (QList<DestinationPhase>{DestinationPhase::live, DestinationPhase::live}),
                                  5000);
        // The new publish carries the broadcast's pictures, not its headers alone.
        for (const QString &key : keys)
            QVERIFY2(rig.ingest().receives(key, 100'000, 15000), qPrintable(QString::number(rig.ingest().bytesReceived(key))));
        QCOMPARE(phasesOf(c), (QList<DestinationPhase>{DestinationPhase::live, DestinationPhase::live}));
        QVERIFY(c.soundLeftOut());

        test::await(c.stop(), 20000);
        QCOMPARE(worst, QList<DestinationPhase>{});
        QVERIFY(!reachedNobody);
        const QString log = Log::dump();
        QVERIFY2(!log.contains(QRegularExpression(QStringLiteral("destination \\S+ dropped")))
                     && !log.contains(QStringLiteral("no destination receives")),
                 qPrintable(log));
        for (const QString &key : keys)
            QTRY_COMPARE(rig.ingest().publishEndings(key), QList<bool>{true});
    }
};

QTEST_GUILESS_MAIN(TestLateSoundTiles)
#include "test_late_sound_tiles.moc"
