// A broadcast with graphics on, through the graphics controller and the real engine to a local
// RTMP ingest: the pictures taken from the received stream show the graphics where the painter
// put them, and the ticker's text moves.
#include "core/log.h"
#include "services/overlay/pc_location_feed.h"
#include "services/relay/relay_engine.h"
#include "services/store/settings_store.h"
#include "state/overlay_controller.h"

#include "fake_location_platform.h"
#include "real_engine.h"
#include "rtmp_ingest_peer.h"
#include "test_folders.h"
#include "weather_peer.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <QCoroTask>

#include <algorithm>

using namespace beamup;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString kKey = u"burnin_stream_key_1"_s;

// The picture at `seconds` into the recorded stream.
QImage frameAt(const QString &file, double seconds, const QString &folder)
{
    const QString out = QDir(folder).filePath(u"frame-%1.png"_s.arg(seconds));
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-ss"_s, QString::number(seconds), u"-i"_s, file, u"-frames:v"_s,
                               u"1"_s, u"-y"_s, out});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return {};
    return QImage(out).convertToFormat(QImage::Format_ARGB32);
}

// How far the colours of the received picture stand from the graphics where these are opaque:
// the median over the points of `where` of the mean difference per channel. The median leaves
// out the few points the moving ticker text covers.
double distanceWhereOpaque(const QImage &received, const QImage &graphics, const QRect &where)
{
    QList<double> distances;
    for (int y = where.top() + 2; y < where.bottom() - 2; y += 3) {
        for (int x = where.left() + 2; x < where.right() - 2; x += 3) {
            // Whole 5×5 neighbourhoods only, so edges the encoder blurs are left out.
            bool solid = true;
            for (int dy = -2; dy <= 2 && solid; ++dy)
                for (int dx = -2; dx <= 2 && solid; ++dx)
                    solid = qAlpha(graphics.pixel(x + dx, y + dy)) == 255
                            && graphics.pixel(x + dx, y + dy) == graphics.pixel(x, y);
            if (!solid)
                continue;
            const QRgb want = graphics.pixel(x, y);
            const QRgb got = received.pixel(x, y);
            distances.append((std::abs(qRed(want) - qRed(got)) + std::abs(qGreen(want) - qGreen(got))
                              + std::abs(qBlue(want) - qBlue(got)))
                             / 3.0);
        }
    }
    if (distances.size() < 50)
        return 255;
    std::ranges::sort(distances);
    return distances.at(distances.size() / 2);
}

// The middle of the bright ink in the band: where the ticker's text stands.
std::optional<double> inkCentre(const QImage &picture, const QRect &band)
{
    double sum = 0;
    int count = 0;
    for (int y = band.top() + 4; y < band.bottom() - 4; ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            if (qGray(picture.pixel(x, y)) > 170) {
                sum += x;
                ++count;
            }
        }
    }
    return count > 30 ? std::optional(sum / count) : std::nullopt;
}

} // namespace

class TestOverlayBurnin : public QObject {
    Q_OBJECT

private slots:
    void graphicsReachTheStream()
    {
        test::RtmpIngestPeer ingest;
        QVERIFY(ingest.start());
        test::WeatherPeer weather;
        weather.setPlace(u"35.2226,-97.4395"_s, QJsonObject{{"city", "Norman"}, {"state", "OK"}});
        auto real = std::make_unique<test::RealEngine>();
        const QString home = real->home();
        RelayEngine engine(real->release(), nullptr, RelayEngine::BondedUrlMaker{}, [] { return false; }, [](bool) {},
                           [](bool) {});

        std::unique_ptr<SettingsStore> settings = QCoro::waitFor(SettingsStore::open(QDir(home).filePath(u"stores"_s)));
        QVERIFY(settings);
        QCoro::waitFor(settings->setGpsSource(PcLocationFeed::kLocationService));
        auto platform = std::make_shared<test::FakeLocationPlatform>();
        PcLocationFeed feed(*settings, std::make_unique<DeviceLocationFeed>(platform), PcLocationFeed::Receivers{});
        OverlayController graphics(engine, feed, *settings, Clock::system(), weather.baseUrl());

        OverlayStyle style;
        style.enabled = true;
        style.panelOpacity = 1.0;
        style.showAlerts = false;
        style.clockSeconds = false;
        style.showTimer = false;
        style.name = u"Plains Chase Team"_s;
        style.tickerMessage = u"Live from the storm: thanks for watching!"_s;
        style.tickerSpeed = TickerSpeed::fast;
        QCoro::waitFor(settings->setOverlayJson(style.encode()));
        QCoro::waitFor(graphics.init());
        QTRY_VERIFY_WITH_TIMEOUT(platform->stream, 5000);
        emit platform->stream->position(PlatformPosition{.latitude = 35.2226, .longitude = -97.4395});
        QTRY_COMPARE_WITH_TIMEOUT(graphics.place(), std::optional(u"Norman, OK"_s), 5000);

        const QList<StreamTarget> targets{StreamTarget(u"custom"_s, u"Ingest"_s, ingest.publishUrl(kKey))};
        QVERIFY(test::RealEngine::started(engine.start(3000, CaptureDevice::testPicture(), 30, 720,
                                                       CaptureDevice::silence(), std::nullopt, std::nullopt, targets)));
        QTRY_VERIFY_WITH_TIMEOUT(ingest.bytesReceived(kKey) > 2'000'000, 40000);
        const OverlayFramePtr shown = QCoro::waitFor(graphics.render(1280, 720));
        test::RealEngine::stopped(engine.stop());
        QVERIFY(shown && shown->ticker);
        const QImage painted = QImage::fromData(shown->png).convertToFormat(QImage::Format_ARGB32);
        const QRect band = shown->ticker->band;

        const QString file = ingest.recordedFile(kKey);
        const QImage early = frameAt(file, 1.0, home);
        const QImage later = frameAt(file, 3.0, home);
        QCOMPARE(early.size(), QSize(1280, 720));
        QCOMPARE(later.size(), QSize(1280, 720));

        // The band and the panels stand where the painter put them, in their colours.
        const QRect aboveBand(0, 0, 1280, band.top());
        const double inBand = distanceWhereOpaque(later, painted, band);
        const double panels = distanceWhereOpaque(later, painted, aboveBand);
        QVERIFY2(inBand < 16, qPrintable(QString::number(inBand)));
        QVERIFY2(panels < 16, qPrintable(QString::number(panels)));

        // The ticker's text moves: at two times it stands at two places.
        const std::optional<double> first = inkCentre(early, band);
        const std::optional<double> second = inkCentre(later, band);
        QVERIFY(first && second);
        QVERIFY2(std::abs(*first - *second) > 40, qPrintable(u"%1 %2"_s.arg(*first).arg(*second)));
    }
};

QTEST_MAIN(TestOverlayBurnin)
#include "test_overlay_burnin.moc"
