#pragma once

#include "models/live_status.h"
#include "models/overlay_data.h"
#include "models/overlay_style.h"
#include "services/overlay/location_feed.h"
#include "services/overlay/overlay_renderer.h"
#include "services/overlay/overlay_source.h"
#include "services/overlay/weather_service.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace beamup {

class ClockTimer;
class HttpClient;
class PcLocationFeed;
class SettingsStore;
class StreamEngine;

// The live state of the broadcast graphics: the style (stored as "overlay.style"), the logo, the
// position with the place near it, the weather alerts in force and the time on air. It follows the
// location source while the style needs a position, looks up the place and the alerts, and hands
// the encoder frames (the only `OverlaySource`). `changed` goes out whenever something the
// screens show changes; a change of the time on air alone sends none.
//
// The time on air counts from the moment the engine went live, which its reports give (it counts
// afresh at going live and once a second, and its other reports repeat the last count). A picture
// reaches the broadcast some time after it is made, so it shows the time on air of the moment it
// will be shown; while live the refreshes are timed to each second of that, so the burned-in
// timer turns with the window's.
class OverlayController : public QObject, public OverlaySource {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kRefreshEvery{1};
    // How long after a refresh the broadcast shows the new picture: its files are replaced at once,
    // and FFmpeg lays a replacement over the camera's picture within two of its reads, half a
    // second apart.
    static constexpr std::chrono::milliseconds kShownAfter{750};
    // While live, a refresh comes this long into the second of time on air its picture shows, so a
    // timer that fires a little early still makes that second's picture.
    static constexpr std::chrono::milliseconds kRefreshLeeway{100};
    static constexpr std::chrono::seconds kAlertsEvery{60};
    // After a failed alert look-up, look-ups for other reasons than the minute's tick (a first
    // position, a change of style) wait this long from the failed one's start.
    static constexpr std::chrono::seconds kAlertsRetryAfter{60};
    // A fix older than this shows speed 0: a source that fell silent shows no stale speed.
    static constexpr std::chrono::seconds kSpeedShownFor{15};
    // The place is looked up again after this time or this distance from the last look-up.
    static constexpr std::chrono::minutes kPlaceEvery{10};
    static constexpr double kPlaceDistanceKm = 1.5;
    // The logo's larger side is decoded at most this long.
    static constexpr int kLogoMaxSide = 600;
    static inline const QString kLogoPrefix = QStringLiteral("overlay-logo-");
    static inline const QString kNotAPicture = QStringLiteral("That file isn't a picture Beamup can use. Try a PNG or JPG.");
    static inline const QString kLocationFailed = QStringLiteral("Couldn't find where you are.");
    // The location service gives no position this long after the watch began: the user is told.
    static constexpr std::chrono::seconds kNoPositionAfter{30};
    static inline const QString kNoPosition = QStringLiteral(
        "This PC's location service (GeoClue) hasn't said where you are. Plug in a GPS receiver (USB or Bluetooth) and "
        "press Try again, or check that location is on (on GNOME: Settings, Privacy, Location Services).");

    // `logoFolder` is where the logo copies go; empty for the application-support folder.
    OverlayController(StreamEngine &engine, PcLocationFeed &feed, SettingsStore &store, Clock &clock,
                      QUrl weatherBase = WeatherService::defaultBaseUrl(), QObject *parent = nullptr);
    ~OverlayController() override;

    // Reads the stored style, follows the engine's time on air, loads the logo and applies.
    QCoro::Task<> init();
    // Makes `style` current at once, stores it, reloads the logo when its path changed and
    // applies it (also to a running broadcast).
    QCoro::Task<> update(OverlayStyle style);

    [[nodiscard]] QCoro::Task<OverlayFramePtr> render(int width, int height) override;
    [[nodiscard]] QCoro::Task<QByteArray> tickerFont() override;

    // Copies the picture at `path` into the application-support folder and shows it as the
    // logo. None on success, else the sentence for the user.
    [[nodiscard]] QCoro::Task<std::optional<QString>> setLogo(QString path);
    // Drops the logo and deletes its copy.
    QCoro::Task<> removeLogo();
    // Starts the location watch afresh.
    QCoro::Task<> retryLocation();

    [[nodiscard]] const OverlayStyle &style() const { return _style; }
    [[nodiscard]] const QImage &logo() const { return _logo; }
    [[nodiscard]] const std::optional<GeoFix> &fix() const { return _fix; }
    [[nodiscard]] const std::optional<QString> &place() const { return _place; }
    [[nodiscard]] const QList<WeatherAlert> &activeAlerts() const { return _activeAlerts; }
    [[nodiscard]] const std::optional<QDateTime> &alertsCheckedAt() const { return _alertsCheckedAt; }
    [[nodiscard]] const std::optional<QString> &locationProblem() const { return _locationProblem; }
    [[nodiscard]] PcLocationFeed &feed() const { return _feed; }
    // The clock the graphics tell the time by.
    [[nodiscard]] Clock &clock() const { return _clock; }
    // The alerts of the last look-up the style asks to show, most important first.
    [[nodiscard]] QList<WeatherAlert> alerts() const;
    // What the broadcast pictures show now.
    [[nodiscard]] OverlayData data() const;
    // What the settings page's preview shows: real values where known, examples elsewhere, and
    // a made-up alert when `exampleAlert` and none is wanted.
    [[nodiscard]] OverlayData previewData(bool exampleAlert) const;

    // Great-circle distance in kilometres.
    [[nodiscard]] static double distanceKm(const GeoFix &a, const GeoFix &b);
    // The logo is one of this controller's own copies in `folder`, so it may be deleted.
    [[nodiscard]] static bool isOwnLogo(const QString &path, const QString &folder);

signals:
    void changed();

private:
    void _apply();
    void _changed();
    void _onStatus(const LiveStatus &status);
    // The time until the next refresh: a second, or while live the next second of time on air.
    [[nodiscard]] std::chrono::milliseconds _untilRefresh() const;
    // The time on air at `moment` of `_clock`; none when not live.
    [[nodiscard]] std::optional<std::chrono::milliseconds> _onAirAt(std::chrono::milliseconds moment) const;
    QCoro::Task<> _startLocation();
    void _stopLocation();
    void _onFix(const GeoFix &fix);
    QCoro::Task<> _lookUpPlace(GeoFix at);
    QCoro::Task<> _checkAlerts(bool onTimer = false);
    QCoro::Task<> _loadLogo();
    void _deleteLogo(const std::optional<QString> &path) const;
    [[nodiscard]] std::optional<GeoFix> _shownFix() const;
    [[nodiscard]] QString _logoFolder() const;

    StreamEngine &_engine;
    PcLocationFeed &_feed;
    SettingsStore &_store;
    Clock &_clock;
    // A child, so it goes after the rest of the controller: the look-ups it ends as it goes find
    // the controller gone.
    HttpClient *_http;
    WeatherService _weather;
    OverlayRenderer _renderer;

    OverlayStyle _style;
    QImage _logo;
    quint64 _logoGeneration = 0;
    std::optional<GeoFix> _fix;
    std::optional<std::chrono::milliseconds> _fixAt;
    std::optional<QString> _place;
    QList<WeatherAlert> _activeAlerts;
    std::optional<QDateTime> _alertsCheckedAt;
    std::optional<QString> _locationProblem;
    // While live: the moment of `_clock` the time on air counts from, and the engine's last count.
    std::optional<std::chrono::milliseconds> _liveSince;
    std::optional<std::chrono::milliseconds> _countedOnAir;

    std::unique_ptr<PositionStream> _positions;
    // A start is waiting for the feed; counts starts so a stopped one lets go.
    bool _starting = false;
    quint64 _locationGeneration = 0;

    // Runs from the opening of a watch of the location service until its first position.
    ClockTimer *_silenceTimer = nullptr;
    ClockTimer *_refreshTimer = nullptr;
    ClockTimer *_alertTimer = nullptr;
    bool _alertsInFlight = false;
    std::optional<std::chrono::milliseconds> _alertsFailedAt;

    std::optional<GeoFix> _placeFix;
    std::optional<std::chrono::milliseconds> _placeAt;
    // Place look-ups may overlap: only an answer newer than the one shown is taken.
    quint64 _placeAsked = 0;
    quint64 _placeShown = 0;
};

} // namespace beamup
