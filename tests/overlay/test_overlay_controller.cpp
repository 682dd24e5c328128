#include "state/overlay_controller.h"

#include "core/log.h"
#include "services/overlay/overlay_fonts.h"
#include "services/overlay/pc_location_feed.h"
#include "services/store/settings_store.h"

#include "controller_fixture.h"
#include "fake_clock.h"
#include "fake_location_platform.h"
#include "task_await.h"
#include "test_folders.h"
#include "weather_peer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString kNorman = u"35.2226,-97.4395"_s;

QJsonObject tornado()
{
    return QJsonObject{{"event", "Tornado Warning"},
                       {"status", "Actual"},
                       {"messageType", "Alert"},
                       {"areaDesc", "Cleveland, OK"},
                       {"ends", "2026-05-05T03:00:00Z"}};
}

} // namespace

Q_DECLARE_METATYPE(std::function<void(beamup::OverlayStyle &, int)>)

// The graphics controller against a scripted engine, a fake location service, the weather
// stand-in and a fake clock.
class TestOverlayController : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TestFolders> _folders;
    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<test::FakeClock> _clock;
    std::unique_ptr<test::FakeEngine> _engine;
    std::shared_ptr<test::FakeLocationPlatform> _platform;
    std::unique_ptr<PcLocationFeed> _feed;
    std::unique_ptr<test::WeatherPeer> _weather;
    std::unique_ptr<OverlayController> _controller;

    // The controller started with `style`, the location service as the source.
    void start(OverlayStyle style)
    {
        QCoro::waitFor(_settings->setOverlayJson(style.encode()));
        test::await(_controller->init());
    }

    // A position from the location service.
    void moveTo(double lat, double lon, std::optional<double> speed = std::nullopt)
    {
        QVERIFY(_platform->stream);
        emit _platform->stream->position(PlatformPosition{
            .latitude = lat, .longitude = lon, .heading = 90, .speed = speed.value_or(0), .speedAccuracy = speed ? 1.0 : 0.0});
    }

    [[nodiscard]] int requests(const QString &path) const
    {
        return int(std::count_if(_weather->requests().begin(), _weather->requests().end(),
                                 [&](const test::LocalHttpRequest &r) { return r.path().startsWith(path.toUtf8()); }));
    }

    static OverlayStyle on()
    {
        OverlayStyle style;
        style.enabled = true;
        style.showAlerts = false;
        style.location = LocationDetail::off;
        return style;
    }

private slots:
    void init()
    {
        Log::resetForTests(nullptr, true);
        _folders = std::make_unique<test::TestFolders>();
        _settings = QCoro::waitFor(SettingsStore::open(_folders->support()));
        QCoro::waitFor(_settings->setGpsSource(PcLocationFeed::kLocationService));
        _clock = std::make_unique<test::FakeClock>();
        _engine = std::make_unique<test::FakeEngine>();
        _platform = std::make_shared<test::FakeLocationPlatform>();
        _feed = std::make_unique<PcLocationFeed>(*_settings, std::make_unique<DeviceLocationFeed>(_platform),
                                                 PcLocationFeed::Receivers{});
        _weather = std::make_unique<test::WeatherPeer>();
        _weather->setPlace(kNorman, QJsonObject{{"city", "Norman"}, {"state", "OK"}});
        _controller = std::make_unique<OverlayController>(*_engine, *_feed, *_settings, *_clock, _weather->baseUrl());
    }

    void cleanup()
    {
        _controller.reset();
        _feed.reset();
        _settings.reset();
        _weather.reset();
        _folders.reset();
    }

    // No frame for sizes not above 0, nor while the graphics are off, even with one cached.
    void renderGivesNone_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QSize>("size");
        QTest::newRow("no width") << true << QSize(0, 720);
        QTest::newRow("negative height") << true << QSize(1280, -1);
        QTest::newRow("off") << false << QSize(1280, 720);
    }
    void renderGivesNone()
    {
        QFETCH(bool, enabled);
        QFETCH(QSize, size);
        start(on());
        QVERIFY(test::await(_controller->render(1280, 720)));
        OverlayStyle style = _controller->style();
        style.enabled = enabled;
        test::await(_controller->update(style));
        QVERIFY(!test::await(_controller->render(size.width(), size.height())));
    }

    // The same frame object while nothing shown changes; a new one after any change of style.
    void renderKeepsItsFrame()
    {
        OverlayStyle style = on();
        style.clockSeconds = false;
        style.showTimer = false;
        start(style);
        const OverlayFramePtr first = test::await(_controller->render(1280, 720));
        QVERIFY(first);
        QCOMPARE(QImage::fromData(first->png).size(), QSize(1280, 720));
        _clock->advance(20s);
        QCOMPARE(test::await(_controller->render(1280, 720)), first);
        QVERIFY(test::await(_controller->render(720, 1280)) != first);

        style.cornerRadius = 11;
        test::await(_controller->update(style));
        const OverlayFramePtr second = test::await(_controller->render(1280, 720));
        QVERIFY(second && second != first);
    }

    // Registered with the engine and refreshed every second while on; neither while off.
    void refreshesWhileOn()
    {
        start(on());
        QCOMPARE(_engine->overlay, static_cast<OverlaySource *>(_controller.get()));
        const int refreshes = _engine->overlayRefreshes;
        _clock->advance(3s);
        QCOMPARE(_engine->overlayRefreshes, refreshes + 3);

        OverlayStyle off = on();
        off.enabled = false;
        test::await(_controller->update(off));
        QCOMPARE(_engine->overlay, nullptr);
        const int after = _engine->overlayRefreshes;
        _clock->advance(5s);
        QCOMPARE(_engine->overlayRefreshes, after);
        QCOMPARE(OverlayStyle::decode(_settings->overlayJson()), off);
    }

    // A speed is shown for 15 s after its fix and 0 from then on; a fix without speed stays.
    void staleSpeed()
    {
        OverlayStyle style = on();
        style.showSpeed = true;
        start(style);
        QTRY_VERIFY(_platform->stream);
        moveTo(35.2226, -97.4395, 20);
        QCOMPARE(_controller->data().fix->speed, std::optional(20.0));
        _clock->advance(14999ms);
        QCOMPARE(_controller->data().fix->speed, std::optional(20.0));
        _clock->advance(1ms);
        QCOMPARE(_controller->data().fix->speed, std::optional(0.0));
        QCOMPARE(_controller->data().fix->heading, std::optional(90.0));
        QCOMPARE(_controller->fix()->speed, std::optional(20.0));

        moveTo(35.2226, -97.4395);
        _clock->advance(30s);
        QCOMPARE(_controller->data().fix->speed, std::nullopt);
    }

    // The place is looked up again only after 10 minutes or 1.5 km.
    void placeLookUps_data()
    {
        QTest::addColumn<double>("northKm");
        QTest::addColumn<int>("afterSeconds");
        QTest::addColumn<int>("lookUps");
        QTest::newRow("1.4 km after 5 min") << 1.4 << 300 << 1;
        QTest::newRow("1.6 km after 5 min") << 1.6 << 300 << 2;
        QTest::newRow("still after 10 min") << 0.0 << 600 << 1;
        QTest::newRow("still after 10 min 1 s") << 0.0 << 601 << 2;
    }
    void placeLookUps()
    {
        QFETCH(double, northKm);
        QFETCH(int, afterSeconds);
        QFETCH(int, lookUps);
        OverlayStyle style = on();
        style.location = LocationDetail::town;
        start(style);
        QTRY_VERIFY(_platform->stream);
        QSignalSpy changed(_controller.get(), &OverlayController::changed);
        moveTo(35.2226, -97.4395);
        QTRY_COMPARE(_controller->place(), std::optional(u"Norman, OK"_s));
        _clock->advance(std::chrono::seconds(afterSeconds));
        // One degree of latitude is 111.19 km.
        moveTo(35.2226 + northKm / 111.19, -97.4395);
        QTRY_COMPARE(requests(u"/points/"_s), lookUps);
        QTest::qWait(50);
        QCOMPARE(requests(u"/points/"_s), lookUps);
        QCOMPARE(_controller->place(), std::optional(u"Norman, OK"_s));
    }

    void distance()
    {
        QVERIFY(std::abs(OverlayController::distanceKm(GeoFix{.lat = 35, .lon = -97}, GeoFix{.lat = 36, .lon = -97})
                         - 111.19)
                < 0.01);
        QCOMPARE(OverlayController::distanceKm(GeoFix{.lat = 1, .lon = 2}, GeoFix{.lat = 1, .lon = 2}), 0.0);
    }

    // The first position looks the alerts up at once, later ones don't; then once a minute. A
    // failed look-up keeps what was there and holds the next one back a minute; an empty
    // answer clears the alerts.
    void alerts()
    {
        OverlayStyle style = on();
        style.showAlerts = true;
        start(style);
        QTRY_VERIFY(_platform->stream);
        QCOMPARE(requests(u"/alerts/"_s), 0);
        _weather->setAlerts(kNorman, {tornado()});
        moveTo(35.2226, -97.4395);
        QTRY_COMPARE(_controller->activeAlerts().size(), 1);
        const QDateTime checked = *_controller->alertsCheckedAt();
        QVERIFY(Log::dump().contains(u"alerts: Tornado Warning"_s));
        moveTo(35.2227, -97.4395);
        QTest::qWait(50);
        QCOMPARE(requests(u"/alerts/"_s), 1);

        // A failure keeps the alerts and the time of the last check.
        _weather->answerAll(test::LocalHttpResponse::plain(500));
        _clock->advance(60s);
        QTRY_COMPARE(requests(u"/alerts/"_s), 2);
        QTest::qWait(50);
        QCOMPARE(_controller->activeAlerts().size(), 1);
        QCOMPARE(*_controller->alertsCheckedAt(), checked);

        // The next look-up waits a minute after the failure, whatever asks for it.
        _weather->answerAll(std::nullopt);
        _weather->setAlerts(kNorman, {});
        test::await(_controller->update(style));
        QTest::qWait(50);
        QCOMPARE(requests(u"/alerts/"_s), 2);
        _clock->advance(60s);
        QTRY_COMPARE(requests(u"/alerts/"_s), 3);
        QTRY_COMPARE(_controller->activeAlerts().size(), 0);
        QVERIFY(*_controller->alertsCheckedAt() > checked);
        QVERIFY(Log::dump().contains(u"no active alerts"_s));
    }

    // After a failed look-up the next minute's tick asks again, however long the failed one
    // took and whatever started it.
    void alertsAfterAFailure_data()
    {
        QTest::addColumn<int>("firstAt");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<int>("during");
        QTest::newRow("refused on the tick") << 0 << true << 0;
        QTest::newRow("no answer within the time limit") << 0 << false << 15;
        QTest::newRow("refused between ticks") << 20 << true << 0;
        QTest::newRow("no answer, between ticks") << 20 << false << 15;
    }
    void alertsAfterAFailure()
    {
        QFETCH(int, firstAt);
        QFETCH(bool, answers);
        QFETCH(int, during);
        OverlayStyle style = on();
        style.showAlerts = true;
        start(style);
        QTRY_VERIFY(_platform->stream);
        _weather->answerAll(answers ? test::LocalHttpResponse::plain(500) : test::LocalHttpResponse::never());
        _clock->advance(std::chrono::seconds(firstAt));
        moveTo(35.2226, -97.4395);
        QTRY_COMPARE(requests(u"/alerts/"_s), 1);
        QTRY_VERIFY(answers || _clock->requesting());
        _clock->advance(std::chrono::seconds(during));
        QTRY_VERIFY(!_clock->requesting());
        QCOMPARE(_controller->alertsCheckedAt(), std::nullopt);

        _weather->answerAll(std::nullopt);
        _weather->setAlerts(kNorman, {tornado()});
        _clock->advance(std::chrono::seconds(59 - firstAt - during));
        QTest::qWait(50);
        QCOMPARE(requests(u"/alerts/"_s), 1);
        _clock->advance(1s);
        QTRY_COMPARE(requests(u"/alerts/"_s), 2);
        QTRY_COMPARE(_controller->activeAlerts().size(), 1);
    }

    // Many updates in a row (a page's keystrokes) ask for the alerts once at a time.
    void oneAlertLookUpAtATime()
    {
        OverlayStyle style = on();
        style.showAlerts = true;
        start(style);
        QTRY_VERIFY(_platform->stream);
        _weather->answerAll(test::LocalHttpResponse::never());
        moveTo(35.2226, -97.4395);
        QTRY_COMPARE(requests(u"/alerts/"_s), 1);
        for (int key = 0; key < 5; ++key) {
            style.name += u'x';
            test::await(_controller->update(style));
        }
        QTest::qWait(100);
        QCOMPARE(requests(u"/alerts/"_s), 1);
        QCOMPARE(_controller->alertsCheckedAt(), std::nullopt);
    }

    // The alerts are looked up every minute while the graphics are styled: an edit that leaves
    // them asked for (a name typed, another alert level) keeps the minute's beat; switching them
    // off and on again starts it anew.
    void alertsWhileStyling_data()
    {
        using Edit = std::function<void(OverlayStyle &, int)>;
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QList<int>>("askedAt");
        QTest::newRow("name typed every 20 s")
            << Edit([](OverlayStyle &style, int) { style.name += u'x'; }) << QList<int>{0, 60, 120, 180};
        QTest::newRow("alert level changed every 20 s")
            << Edit([](OverlayStyle &style, int at) {
                   style.alertLevel = at % 40 == 0 ? AlertLevel::warnings : AlertLevel::watches;
               })
            << QList<int>{0, 60, 120, 180};
        QTest::newRow("alerts off at 20 s, on at 40 s")
            << Edit([](OverlayStyle &style, int at) { style.showAlerts = at != 20; }) << QList<int>{0, 100, 160};
    }
    void alertsWhileStyling()
    {
        using Edit = std::function<void(OverlayStyle &, int)>;
        QFETCH(Edit, edit);
        QFETCH(QList<int>, askedAt);
        OverlayStyle style = on();
        style.showAlerts = true;
        start(style);
        QTRY_VERIFY(_platform->stream);
        moveTo(35.2226, -97.4395);
        QTRY_COMPARE(requests(u"/alerts/"_s), 1);
        QTRY_VERIFY(_controller->alertsCheckedAt());

        QList<int> asked{0};
        for (int at = 1; at <= 190; ++at) {
            _clock->advance(1s);
            if (at % 20 == 0) {
                edit(style, at);
                test::await(_controller->update(style));
            }
            QTRY_VERIFY(!_clock->requesting());
            while (requests(u"/alerts/"_s) > asked.size())
                asked.append(at);
        }
        QCOMPARE(asked, askedAt);
    }

    // The stored graphics are the controller's before it starts, so the first screens show them;
    // starting tells the screens even when there is no logo to load.
    void storedStyleFromTheStart_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("name");
        QTest::newRow("on, top strip, a name") << true << int(OverlayLayout::topBar) << u"Plains Chase Team"_s;
        QTest::newRow("off, corners") << false << int(OverlayLayout::corners) << QString();
    }
    void storedStyleFromTheStart()
    {
        QFETCH(bool, enabled);
        QFETCH(int, layout);
        QFETCH(QString, name);
        OverlayStyle stored = on();
        stored.enabled = enabled;
        stored.layout = OverlayLayout(layout);
        stored.name = name;
        QCoro::waitFor(_settings->setOverlayJson(stored.encode()));
        OverlayController controller(*_engine, *_feed, *_settings, *_clock, _weather->baseUrl());
        QCOMPARE(controller.style(), stored);

        QSignalSpy changed(&controller, &OverlayController::changed);
        test::await(controller.init());
        QVERIFY(!changed.isEmpty());
        QCOMPARE(controller.style(), stored);
        QCOMPARE(_engine->overlay, enabled ? static_cast<OverlaySource *>(&controller) : nullptr);
    }

    // A source that fails in a way of its own is told in the controller's words, with its
    // kind in the log, and trying again starts afresh.
    void locationFailure_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("kind");
        QTest::newRow("runtime error") << 0 << u"std::runtime_error"_s;
        QTest::newRow("bad allocation") << 1 << u"std::bad_alloc"_s;
    }
    void locationFailure()
    {
        QFETCH(int, failure);
        QFETCH(QString, kind);
        QCoro::waitFor(_settings->setGpsSource(std::nullopt));
        bool fails = true;
        PcLocationFeed::Receivers receivers{
            .find = [&fails, failure]() -> QCoro::Task<GpsSearch> {
                if (fails) {
                    if (failure == 0)
                        throw std::runtime_error("the port list could not be read");
                    throw std::bad_alloc();
                }
                co_return GpsSearch{};
            },
            .watch = [](const QString &) { return std::unique_ptr<GpsWatch>(); },
            .ports = []() -> QCoro::Task<QList<SerialPortInfo>> { co_return QList<SerialPortInfo>(); },
        };
        PcLocationFeed feed(*_settings, std::make_unique<DeviceLocationFeed>(_platform), receivers);
        OverlayController controller(*_engine, feed, *_settings, *_clock, _weather->baseUrl());
        OverlayStyle style = on();
        style.showSpeed = true;
        QCoro::waitFor(_settings->setOverlayJson(style.encode()));
        test::await(controller.init());
        QTRY_COMPARE(controller.locationProblem(), std::optional(OverlayController::kLocationFailed));
        QVERIFY(Log::dump().contains(u"location: "_s + kind));
        QVERIFY(!Log::dump().contains(u"could not be read"_s));

        fails = false;
        test::await(controller.retryLocation());
        QTRY_VERIFY(_platform->stream);
        QCOMPARE(controller.locationProblem(), std::nullopt);
    }

    // A location service that gives no position is told after half a minute, with what to do;
    // a position clears it, and trying again waits afresh.
    void silentLocationService_data()
    {
        QTest::addColumn<int>("answersAfter");
        QTest::newRow("answers at once") << 0;
        QTest::newRow("answers within the wait") << 29;
        QTest::newRow("answers late") << 45;
        QTest::newRow("never answers") << -1;
    }
    void silentLocationService()
    {
        QFETCH(int, answersAfter);
        OverlayStyle style = on();
        style.showSpeed = true;
        start(style);
        QTRY_VERIFY(_platform->stream);
        QCOMPARE(_controller->locationProblem(), std::nullopt);
        for (int second = 1; second <= 60; ++second) {
            if (second - 1 == answersAfter)
                moveTo(35.2226, -97.4395, 3);
            _clock->advance(1s);
            const bool told = second >= 30 && (answersAfter < 0 || answersAfter >= 30) && (answersAfter < 0 || second <= answersAfter);
            QCOMPARE(_controller->locationProblem(), told ? std::optional(OverlayController::kNoPosition) : std::nullopt);
        }
        if (answersAfter >= 0)
            return;
        test::await(_controller->retryLocation());
        QCOMPARE(_controller->locationProblem(), std::nullopt);
        QTRY_VERIFY(_platform->stream);
        _clock->advance(29s);
        QCOMPARE(_controller->locationProblem(), std::nullopt);
        _clock->advance(1s);
        QCOMPARE(_controller->locationProblem(), std::optional(OverlayController::kNoPosition));
    }

    // Location trouble is told; trying again clears it and starts afresh.
    void locationProblem()
    {
        _platform->enabled = false;
        OverlayStyle style = on();
        style.showSpeed = true;
        start(style);
        QTRY_VERIFY(_controller->locationProblem().has_value());
        QVERIFY(_controller->locationProblem()->startsWith(u"Location is switched off on this device."_s));

        _platform->enabled = true;
        test::await(_controller->retryLocation());
        QCOMPARE(_controller->locationProblem(), std::nullopt);
        QTRY_VERIFY(_platform->stream);
        moveTo(35.2226, -97.4395, 3);
        QVERIFY(_controller->fix().has_value());
        QVERIFY(Log::dump().contains(u"location found"_s));
    }

    // While live, each picture shows the time on air of the moment the broadcast shows it (a
    // refresh's picture shows `kShownAfter` later), and the refreshes come one per second of time
    // on air, just after it begins there: the burned-in timer turns with the window's, however the
    // going live and the engine's counts fall on the clock. A report that repeats the last count
    // (new figures) moves nothing; a controller that hears of the broadcast late keeps step from
    // the first count it hears.
    void timeOnAir_data()
    {
        QTest::addColumn<int>("liveAt");      // ms on the clock when the broadcast went live
        QTest::addColumn<int>("countsLate");  // ms after each whole second the engine counts
        QTest::addColumn<int>("firstHeard");  // the first count heard, in seconds on air
        QTest::addColumn<QList<int>>("shown"); // the seconds the pictures show, in order

        QTest::newRow("live on a whole second") << 10000 << 0 << 0 << QList<int>{1, 2, 3, 4, 5, 6};
        QTest::newRow("live mid-second, counts late") << 10370 << 40 << 0 << QList<int>{1, 2, 3, 4, 5, 6};
        QTest::newRow("counts a little early") << 10370 << -30 << 0 << QList<int>{1, 2, 3, 4, 5, 6};
        QTest::newRow("heard from the third second") << 7910 << 20 << 3 << QList<int>{4, 5, 6};
    }
    void timeOnAir()
    {
        QFETCH(int, liveAt);
        QFETCH(int, countsLate);
        QFETCH(int, firstHeard);
        QFETCH(QList<int>, shown);

        start(on());
        const auto now = [this] { return int(_clock->elapsed().count()); };
        const auto report = [this](std::chrono::milliseconds counted, std::optional<double> fps) {
            LiveStatus live;
            live.phase = LivePhase::live;
            live.elapsed = counted;
            live.fps = fps;
            emit _engine->statusChanged(live);
        };
        _clock->advance(std::chrono::milliseconds(liveAt));
        if (firstHeard == 0)
            report(0ms, std::nullopt);
        QCOMPARE(_controller->data().onAir.has_value(), firstHeard == 0);

        QList<int> seconds;
        bool heard = firstHeard == 0;
        std::chrono::milliseconds counted{0};
        int refreshes = _engine->overlayRefreshes;
        while (now() < liveAt + 6000) {
            _clock->advance(10ms);
            const int onAir = now() - liveAt;
            // The engine counts once a second; new figures repeat its last count half a second on.
            const int sinceCount = onAir - countsLate;
            if (sinceCount > 0 && sinceCount % 1000 == 0 && sinceCount / 1000 >= firstHeard) {
                heard = true;
                counted = std::chrono::milliseconds(onAir);
                report(counted, 30.0);
            } else if (heard && onAir % 1000 == 500) {
                report(counted, 29.97);
            }
            if (_engine->overlayRefreshes == refreshes)
                continue;
            refreshes = _engine->overlayRefreshes;
            const std::optional<std::chrono::milliseconds> pictured = _controller->data().onAir;
            if (!pictured)
                continue;
            const int second = int(std::chrono::duration_cast<std::chrono::seconds>(*pictured).count());
            seconds.append(second);
            // Shown just after its second of time on air has begun.
            const int shownAt = onAir + int(OverlayController::kShownAfter.count());
            QVERIFY2(shownAt >= second * 1000 && shownAt < second * 1000 + 200,
                     qPrintable(u"second %1 shown at %2 ms on air"_s.arg(second).arg(shownAt)));
        }
        QCOMPARE(seconds, shown);
        // The page's preview shows the time on air at once.
        QCOMPARE(_controller->previewData(false).onAir, std::optional(std::chrono::milliseconds(now() - liveAt)));

        emit _engine->statusChanged(LiveStatus::idle());
        QCOMPARE(_controller->data().onAir, std::nullopt);
        refreshes = _engine->overlayRefreshes;
        _clock->advance(3s);
        QCOMPARE(_engine->overlayRefreshes, refreshes + 3);
    }

    // What the page's preview shows with nothing known: examples everywhere.
    void previewData_data()
    {
        QTest::addColumn<bool>("exampleAlert");
        QTest::addColumn<int>("alerts");
        QTest::newRow("example alert") << true << 1;
        QTest::newRow("none") << false << 0;
    }
    void previewData()
    {
        QFETCH(bool, exampleAlert);
        QFETCH(int, alerts);
        start(on());
        const OverlayData data = _controller->previewData(exampleAlert);
        QCOMPARE(data.place, std::optional(u"Norman, OK"_s));
        QCOMPARE(data.fix, (std::optional(GeoFix{.lat = 35.2226, .lon = -97.4395, .speed = 27.7, .heading = 45.0})));
        QCOMPARE(data.onAir, std::optional<std::chrono::milliseconds>(5025s));
        QCOMPARE(data.alerts.size(), alerts);
        if (alerts) {
            QCOMPARE(data.alerts.front().event, u"Tornado Warning"_s);
            QCOMPARE(*data.alerts.front().ends, data.now.addSecs(2100));
        }
    }

    void tickerFont()
    {
        OverlayStyle style = on();
        style.font = OverlayFont::tall;
        start(style);
        QFile file(u":/assets/fonts/BebasNeue-Regular.ttf"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(test::await(_controller->tickerFont()), file.readAll());
    }

    // A usable picture is copied and shown, decoded at most 600 px; the copy before it goes.
    void logo()
    {
        start(on());
        const QString big = QDir(_folders->root()).filePath(u"Big.PNG"_s);
        QImage picture(4000, 1000, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(big, "PNG"));
        QFile source(big);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();

        QCOMPARE(test::await(_controller->setLogo(big)), std::nullopt);
        QCOMPARE(_controller->logo().size(), QSize(600, 150));
        QVERIFY(_controller->style().showLogo);
        const QString first = *_controller->style().logoPath;
        QVERIFY(first.endsWith(u".png"_s));
        QFile copy(first);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), bytes);

        _clock->advance(1s);
        QCOMPARE(test::await(_controller->setLogo(big)), std::nullopt);
        QTRY_VERIFY(!QFile::exists(first));
        QCOMPARE(QDir(_folders->support()).entryList({u"overlay-logo-*"_s}).size(), 1);

        test::await(_controller->removeLogo());
        QVERIFY(_controller->logo().isNull());
        QTRY_COMPARE(QDir(_folders->support()).entryList({u"overlay-logo-*"_s}).size(), 0);
        QVERIFY(QFile::exists(big));
    }

    // A file that is no picture changes nothing and is told in words.
    void logoRefused()
    {
        start(on());
        const QString text = QDir(_folders->root()).filePath(u"notes.png"_s);
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("just words");
        file.close();
        const OverlayStyle before = _controller->style();
        QCOMPARE(test::await(_controller->setLogo(text)), std::optional(OverlayController::kNotAPicture));
        QCOMPARE(_controller->style(), before);
        QVERIFY(Log::dump().contains(u"logo: ImageFormatError"_s));
    }

    // Only the app's own copies are ever deleted: a stored path elsewhere is the user's file.
    void ownLogoOnly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("inSupport");
        QTest::addColumn<bool>("own");
        QTest::newRow("own copy") << u"overlay-logo-1717000000000.png"_s << true << true;
        QTest::newRow("own copy without extension") << u"overlay-logo-1717000000000"_s << true << true;
        QTest::newRow("other name") << u"holiday.png"_s << true << false;
        QTest::newRow("own name elsewhere") << u"overlay-logo-1717000000000.png"_s << false << false;
        QTest::newRow("name with a path in it") << u"../overlay-logo-1.png"_s << true << false;
    }
    void ownLogoOnly()
    {
        QFETCH(QString, name);
        QFETCH(bool, inSupport);
        QFETCH(bool, own);
        const QString folder = inSupport ? _folders->support() : _folders->root();
        const QString path = folder + u'/' + name;
        QCOMPARE(OverlayController::isOwnLogo(path, _folders->support()), own);

        if (own || name.contains(u'/'))
            return;
        QImage picture(8, 8, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        QVERIFY(picture.save(path, "PNG"));
        OverlayStyle style = on();
        style.logoPath = path;
        start(style);
        QVERIFY(!_controller->logo().isNull());
        test::await(_controller->removeLogo());
        QTest::qWait(50);
        QVERIFY(QFile::exists(path));
    }
};

QTEST_MAIN(TestOverlayController)
#include "test_overlay_controller.moc"
