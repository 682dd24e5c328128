// A relayed broadcast with real FFmpeg and a real RTMP ingest: an upload the ingest drops is
// reconnected and delivers again, and a new graphics picture reaches the ingest's picture.
#include "core/log.h"
#include "services/ffmpeg/live_engine.h"
#include "services/overlay/overlay_source.h"

#include "real_engine.h"
#include "rtmp_ingest_peer.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("session_reconnect_0123456789");

// An opaque picture of one colour, as the graphics source would render it.
OverlayFramePtr solid(QColor colour)
{
    QImage image(1280, 720, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::make_shared<const OverlayFrame>(OverlayFrame{.png = png, .ticker = {}});
}

class FixedSource final : public OverlaySource {
public:
    QCoro::Task<OverlayFramePtr> render(int, int) override { co_return OverlayFramePtr(frame); }
    QCoro::Task<QByteArray> tickerFont() override { co_return QByteArrayLiteral("font bytes"); }
    OverlayFramePtr frame;
};

// The colour in the middle of a picture a viewer of the ingest gets now; invalid when none came.
QColor grabCentre(const QString &url)
{
    QProcess grab;
    grab.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", url, "-frames:v", "1", "-vf", "crop=16:16,scale=1:1",
                                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // The event loop goes on meanwhile, so the broadcast's own output keeps being read.
    if (!QTest::qWaitFor([&] { return grab.state() == QProcess::NotRunning; }, 20000)) {
        grab.kill();
        grab.waitForFinished();
    }
    const QByteArray rgb = grab.readAllStandardOutput();
    return rgb.size() == 3 ? QColor(quint8(rgb[0]), quint8(rgb[1]), quint8(rgb[2])) : QColor();
}

bool near(QColor seen, QColor wanted)
{
    return seen.isValid() && std::abs(seen.red() - wanted.red()) < 40 && std::abs(seen.green() - wanted.green()) < 40
        && std::abs(seen.blue() - wanted.blue()) < 40;
}

} // namespace

class TestReconnectRtmp : public QObject {
    Q_OBJECT

    std::unique_ptr<test::RealEngine> _real;
    test::RtmpIngestPeer _ingest;
    LiveEngine *_engine = nullptr;
    FixedSource _source;

private slots:
    void initTestCase()
    {
        _real = std::make_unique<test::RealEngine>();
        _engine = &_real->live();
        QVERIFY(_ingest.start());
    }

    void cleanupTestCase()
    {
        _real->stop();
        _real.reset();
        _ingest.stop();
    }

    void droppedUploadComesBackWithNewGraphics()
    {
        _source.frame = solid(Qt::red);
        _engine->setOverlay(&_source);
        // Few frames a second: the graphics keep the picture at their own size.
        QVERIFY(test::RealEngine::started(
            _engine->start(2000, CaptureDevice::testPicture(), 10, 720, CaptureDevice::silence(), std::nullopt, std::nullopt,
                           {StreamTarget(QStringLiteral("relay"), QStringLiteral("Beamup relay"), _ingest.publishUrl(kKey))})));
        // A solid picture and silence take few bytes: what counts is that the stream arrives.
        QVERIFY(_ingest.receives(kKey, 0, 15000));
        QVERIFY(near(grabCentre(_ingest.publishUrl(kKey)), Qt::red));

        // The upload's connection is taken up again by a new one at once: the encoder goes on, and
        // nobody is told of a reconnect.
        QSignalSpy reconnecting(_engine, &LiveEngine::targetReconnecting);
        QSignalSpy failed(_engine, &LiveEngine::targetFailed);
        QVERIFY(_ingest.dropPublisher(kKey));
        QTRY_COMPARE_WITH_TIMEOUT(_ingest.publishCount(kKey), 2, 10000);
        QCOMPARE(_engine->status().phase, LivePhase::live);
        QCOMPARE(reconnecting.count(), 0);
        QCOMPARE(failed.count(), 0);
        QVERIFY(!Log::dump().contains(QStringLiteral("restarting (connection lost)")));
        // The dropped upload's file goes on with what the new one sends.
        const qint64 atRecovery = _ingest.bytesReceived(kKey);
        QVERIFY(_ingest.receives(kKey, atRecovery, 15000));

        // FFmpeg reads the picture again twice a second; the ingest's picture shows it after the
        // stream's own delay.
        _source.frame = solid(Qt::blue);
        bool refreshed = false;
        QCoro::connect(_engine->refreshOverlay(), this, [&] { refreshed = true; });
        QTRY_VERIFY(refreshed);
        QTRY_VERIFY_WITH_TIMEOUT(near(grabCentre(_ingest.publishUrl(kKey)), Qt::blue), 30000);
        _real->stop();
        QCOMPARE(_engine->status(), LiveStatus::idle());
    }
};

QTEST_GUILESS_MAIN(TestReconnectRtmp)
#include "test_reconnect_rtmp.moc"
