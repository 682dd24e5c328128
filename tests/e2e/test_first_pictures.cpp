// Viewers get picture from the first second: at every ingest the first video packet comes with the
// first sound, when the broadcast goes live, when a new connection takes a destination's stream on,
// and when the encoder is restarted.
#include "services/ffmpeg/live_engine.h"

#include "media_probe.h"
#include "real_engine.h"
#include "rtmp_ingest_peer.h"

#include <QFile>
#include <QTest>

#include <QCoroTask>

using namespace beamup;

namespace {

const QStringList kKeys{QStringLiteral("first_pictures_key_a"), QStringLiteral("first_pictures_key_b")};
constexpr int kFps = 30;

// Waits until the file holds both a picture and a sound packet; their first decoding times.
QHash<QString, double> firstPacketsOf(const QString &file)
{
    QHash<QString, double> first;
    QTest::qWaitFor([&] {
        first = test::MediaProbe::firstPackets(file);
        return first.contains(QStringLiteral("video")) && first.contains(QStringLiteral("audio"));
    }, 30000);
    return first;
}

// Empty when the file's picture starts within one frame of its sound; else what it holds.
QString pictureStartsWithSound(const QString &file)
{
    const QHash<QString, double> first = firstPacketsOf(file);
    const QString seen = QStringLiteral("%1: first video at %2 s, first audio at %3 s")
                             .arg(file)
                             .arg(first.value(QStringLiteral("video"), -1))
                             .arg(first.value(QStringLiteral("audio"), -1));
    if (first.size() < 2 || std::abs(first.value(QStringLiteral("video")) - first.value(QStringLiteral("audio"))) > 1.0 / kFps)
        return seen;
    return {};
}

} // namespace

class TestFirstPictures : public QObject {
    Q_OBJECT

private slots:
    void pictureFromTheFirstSound()
    {
        test::RealEngine real;
        LiveEngine &engine = real.live();
        test::RtmpIngestPeer ingest;
        QVERIFY(ingest.start());
        // Relay uploads: their encoder can be restarted while the broadcast goes on.
        QList<StreamTarget> targets;
        for (const QString &key : kKeys)
            targets << StreamTarget(QStringLiteral("relay"), key, ingest.publishUrl(key));
        QVERIFY(test::RealEngine::started(engine.start(300, CaptureDevice::testPicture(), kFps, 180,
                                                       CaptureDevice::silence(), std::nullopt, std::nullopt, targets)));
        for (const QString &key : kKeys) {
            const QString fault = pictureStartsWithSound(ingest.recordedFile(key));
            QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("at go-live: ") + fault));
        }

        // What the ingest has recorded so far moves aside (it goes on writing the old streams
        // there), so the files at the keys' names hold what comes next.
        const auto moveAside = [&ingest](const QStringList &keys, const QString &suffix) {
            for (const QString &key : keys) {
                if (!QFile::rename(ingest.recordedFile(key), ingest.recordedFile(key + suffix)))
                    return false;
            }
            return true;
        };

        // The ingest ends one connection: a new one takes that stream on.
        QVERIFY(moveAside({kKeys.first()}, QStringLiteral("_before")));
        QVERIFY(ingest.dropPublisher(kKeys.first()));
        QTRY_COMPARE_WITH_TIMEOUT(ingest.publishCount(kKeys.first()), 2, 20000);
        QString fault = pictureStartsWithSound(ingest.recordedFile(kKeys.first()));
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("after a new connection: ") + fault));

        // The encoder is restarted for a camera change: every destination's stream begins anew.
        QVERIFY(moveAside(kKeys, QStringLiteral("_connected")));
        bool switched = false;
        QCoro::connect(engine.switchCamera(CaptureDevice::testPicture()), this, [&switched](bool done) { switched = done; });
        QTRY_VERIFY_WITH_TIMEOUT(switched, 20000);
        for (const QString &key : kKeys) {
            fault = pictureStartsWithSound(ingest.recordedFile(key));
            QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("after the restart: ") + fault));
        }
        real.stop();
        QCOMPARE(engine.status(), LiveStatus::idle());
    }
};

QTEST_GUILESS_MAIN(TestFirstPictures)
#include "test_first_pictures.moc"
