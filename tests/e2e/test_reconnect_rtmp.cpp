// A relayed broadcast with real FFmpeg and a real RTMP ingest: an upload the ingest drops is
// reconnected and delivers again, and a new graphics picture reaches the ingest's picture.
#include "core/log.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/keep_awake.h"
#include "services/overlay/overlay_source.h"

#include "rtmp_ingest_peer.h"
#include "test_folders.h"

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

    test::TestFolders _folders;
    test::RtmpIngestPeer _ingest;
    std::unique_ptr<PreviewFeed> _feed;
    std::unique_ptr<MicMeter> _meter;
    std::unique_ptr<KeepAwake> _keepAwake;
    std::unique_ptr<LiveEngine> _engine;
    FixedSource _source;

    void stop()
    {
        bool stopped = false;
        QCoro::connect(_engine->stop(), this, [&] { stopped = true; });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
    }

private slots:
    void initTestCase()
    {
        Log::resetForTests({}, true);
        qputenv("HOME", _folders.root().toUtf8());
        qunsetenv("USERPROFILE");
        QVERIFY(_ingest.start());
        _feed = std::make_unique<PreviewFeed>();
        _meter = std::make_unique<MicMeter>();
        _keepAwake = std::make_unique<KeepAwake>([]() -> Result<std::unique_ptr<SleepInhibitor>> {
            return Err::of(QStringLiteral("no sleep inhibitor in this test"));
        });
        LiveEngine::Services services{
            .encoder = []() -> QCoro::Task<VideoEncoder> { co_return VideoEncoder::candidates().last(); },
            .keepAwake = _keepAwake.get()};
        _engine = std::make_unique<LiveEngine>(*_feed, *_meter, services);
    }

    void cleanupTestCase()
    {
        if (_engine->status().phase != LivePhase::idle)
            stop();
        _engine.reset();
        _feed.reset();
        _meter.reset();
        _ingest.stop();
    }

    void droppedUploadComesBackWithNewGraphics()
    {
        _source.frame = solid(Qt::red);
        _engine->setOverlay(&_source);
        std::optional<Result<void>> started;
        QCoro::connect(_engine->start(2000, CaptureDevice::testPicture(), 30, 720, CaptureDevice::silence(), std::nullopt,
                                      std::nullopt,
                                      {StreamTarget(QStringLiteral("relay"), QStringLiteral("Beamup relay"), _ingest.publishUrl(kKey))}),
                       this, [&](const Result<void> &r) { started = r; });
        QTRY_VERIFY_WITH_TIMEOUT(started.has_value(), 15000);
        QVERIFY(*started);
        QTRY_VERIFY_WITH_TIMEOUT(_ingest.bytesReceived(kKey) > 50'000, 15000);
        QVERIFY(near(grabCentre(_ingest.publishUrl(kKey)), Qt::red));

        QSignalSpy reconnecting(_engine.get(), &LiveEngine::targetReconnecting);
        QSignalSpy recovered(_engine.get(), &LiveEngine::targetRecovered);
        QVERIFY(_ingest.dropPublisher(kKey));
        QTRY_COMPARE_WITH_TIMEOUT(reconnecting.count(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(recovered.count(), 1, 20000);
        QCOMPARE(_engine->status().phase, LivePhase::live);
        QVERIFY(Log::dump().contains(QStringLiteral("restarting (connection lost)")));
        QVERIFY(Log::dump().contains(QStringLiteral("reconnected")));
        const qint64 atRecovery = _ingest.bytesReceived(kKey);
        QTRY_VERIFY_WITH_TIMEOUT(_ingest.bytesReceived(kKey) > atRecovery + 50'000, 15000);

        // FFmpeg reads a looped picture a few seconds ahead: the new one shows once that is used up.
        _source.frame = solid(Qt::blue);
        bool refreshed = false;
        QCoro::connect(_engine->refreshOverlay(), this, [&] { refreshed = true; });
        QTRY_VERIFY(refreshed);
        QTRY_VERIFY_WITH_TIMEOUT(near(grabCentre(_ingest.publishUrl(kKey)), Qt::blue), 30000);
        stop();
        QCOMPARE(_engine->status(), LiveStatus::idle());
    }
};

QTEST_GUILESS_MAIN(TestReconnectRtmp)
#include "test_reconnect_rtmp.moc"
