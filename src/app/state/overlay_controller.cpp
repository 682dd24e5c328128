/*
 * Keeps the broadcast overlay's style, logo, location, place name and weather alerts, and serves
 * the engine the data and frames it draws over the stream. `update` and the logo calls store a new
 * style, reload the logo when its path changed, then `_apply` rebuilds timers, starts or stops the
 * location feed and tells the engine to redraw. Position fixes feed place look-ups and alert
 * checks, whose answers end in `_changed`, which both signals listeners and refreshes the engine.
 * Every coroutine guards its object with a QPointer and drops answers that a newer request has
 * overtaken, using generation or sequence counters.
 */
#include "state/overlay_controller.h"

#include "core/clock.h"
#include "core/log.h"
#include "platform/app_folders.h"
#include "services/net/http_client.h"
#include "services/overlay/overlay_fonts.h"
#include "services/overlay/overlay_text.h"
#include "services/overlay/pc_location_feed.h"
#include "services/relay/stream_engine.h"
#include "services/store/settings_store.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>
#include <numbers>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace beamup {

namespace {

const QString kTag = u"overlay"_s;

// A decoded picture, or why not ("kind" of the failure, for the log).
struct Decoded {
    QImage image;
    QString failure;
};

// The first frame of the picture in `bytes`, its larger side at most `maxSide`.
Decoded decode(const QByteArray &bytes, int maxSide)
{
    // QBuffer needs a non-const array, hence the copy.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // An invalid size (a format that can't tell it before reading) skips scaling. Example:
    // 4000x3000 with maxSide 1000 takes the second branch, giving 1000 by lround(3000*1000/4000) =
    // 750.
    if (size.isValid() && (size.width() > maxSide || size.height() > maxSide)) {
        reader.setScaledSize(size.width() < size.height()
                                 ? QSize(std::max(1, int(std::lround(double(size.width()) * maxSide / size.height()))), maxSide)
                                 : QSize(maxSide, std::max(1, int(std::lround(double(size.height()) * maxSide / size.width())))));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {{}, u"ImageFormatError"_s};
    return {std::move(image), {}};
}

// Reads the file at `path` and decodes it.
Decoded load(const QString &path, int maxSide)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, u"FileSystemError"_s};
    return decode(file.readAll(), maxSide);
}

// The name of the failure's type, never its message (which may say more than the log should).
QString kindOf(const std::exception &error)
{
    // __cxa_demangle allocates with malloc, so the name is freed with std::free; on a failed
    // demangle the mangled name is logged instead.
    const char *mangled = typeid(error).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                           &std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : mangled);
}

// The distinct event names in first-seen order, so duplicates from several alerts appear once.
QStringList eventNames(const QList<WeatherAlert> &alerts)
{
    QStringList names;
    // Looked up in a set: an answer may hold any number of alerts.
    QSet<QString> seen;
    for (const WeatherAlert &alert : alerts) {
        if (!seen.contains(alert.event)) {
            seen.insert(alert.event);
            names.append(alert.event);
        }
    }
    return names;
}

} // namespace

// The HTTP client is a child of this object and goes with it.
OverlayController::OverlayController(StreamEngine &engine, PcLocationFeed &feed, SettingsStore &store, Clock &clock,
                                     QUrl weatherBase, QObject *parent)
    : QObject(parent)
    , _engine(engine)
    , _feed(feed)
    , _store(store)
    , _clock(clock)
    , _http(new HttpClient(clock, WeatherService::kTimeLimit, this))
    , _weather(*_http, clock, std::move(weatherBase))
    // The screens built before `init` show the stored graphics, not the default ones.
    , _style(OverlayStyle::decode(store.overlayJson()))
{
}

OverlayController::~OverlayController()
{
    // The engine must not ask a controller that is gone.
    _engine.setOverlay(nullptr);
}

// The self check comes after the logo load because the controller may be destroyed while decoding
// runs on a worker thread.
QCoro::Task<> OverlayController::init()
{
    const QPointer<OverlayController> self = this;
    _style = OverlayStyle::decode(_store.overlayJson());
    connect(&_engine, &StreamEngine::statusChanged, this, &OverlayController::_onStatus);
    co_await _loadLogo();
    if (!self)
        co_return;
    _apply();
    emit changed();
}

// The change is signalled before the store is written so the page reflects it at once; the logo
// path is compared before `style` is moved from.
QCoro::Task<> OverlayController::update(OverlayStyle style)
{
    const QPointer<OverlayController> self = this;
    const bool logoChanged = style.logoPath != _style.logoPath;
    _style = std::move(style);
    emit changed();
    co_await _store.setOverlayJson(_style.encode());
    if (!self)
        co_return;
    if (logoChanged) {
        co_await _loadLogo();
        if (!self)
            co_return;
    }
    _apply();
}

void OverlayController::_apply()
{
    _engine.setOverlay(_style.enabled ? this : nullptr);

    // The refresh timer is rebuilt on every apply; its timeout restarts it with a freshly computed
    // delay, so each refresh stays on the on-air beat.
    delete std::exchange(_refreshTimer, nullptr);
    if (_style.enabled) {
        _refreshTimer = _clock.createTimer(this);
        connect(_refreshTimer, &ClockTimer::timeout, this, [this] {
            _refreshTimer->start(_untilRefresh(), false);
            _engine.refreshOverlay();
        });
        _refreshTimer->start(_untilRefresh(), false);
    }

    if (_style.needsLocation())
        _startLocation();
    else
        _stopLocation();

    // The minute's look-ups keep their beat through changes of the style that leave them asked
    // for: a style edited by the keystroke must not put them off.
    const bool alertsWanted = _style.enabled && _style.showAlerts;
    // The alert check runs at once only when no answer has ever arrived; later it waits for the
    // timer, whose ticks pass `true` to skip the failure back-off.
    if (!alertsWanted)
        delete std::exchange(_alertTimer, nullptr);
    if (alertsWanted && !_alertTimer) {
        _alertTimer = _clock.createTimer(this);
        connect(_alertTimer, &ClockTimer::timeout, this, [this] { _checkAlerts(true); });
        _alertTimer->start(kAlertsEvery, true);
    }
    if (alertsWanted && !_alertsCheckedAt)
        _checkAlerts();
    _engine.refreshOverlay();
}

void OverlayController::_changed()
{
    emit changed();
    _engine.refreshOverlay();
}

// Going off air clears the count, so the next live status counts as going live again.
void OverlayController::_onStatus(const LiveStatus &status)
{
    if (status.phase != LivePhase::live) {
        _liveSince.reset();
        _countedOnAir.reset();
        return;
    }
    // Only a new count was made now; a repeated one may be most of a second old.
    if (_countedOnAir == status.elapsed)
        return;
    const bool wentLive = !_liveSince;
    _countedOnAir = status.elapsed;
    // The start of the broadcast is placed on the local clock. Example: clock at 50 s and an
    // engine count of 20 s give a start of 30 s, from which `_onAirAt` counts without waiting on
    // further statuses.
    _liveSince = _clock.elapsed() - status.elapsed;
    // The timer was running on the plain period before; restarting it aligns it with the new
    // on-air count.
    if (wentLive && _refreshTimer)
        _refreshTimer->start(_untilRefresh(), false);
}

// Aims each refresh just after the shown on-air count passes a whole period. Say the period is
// 1000 ms, leeway 50 ms, kShownAfter 0 and the start 0: at 1234 ms, into = 1184 % 1000 = 184 and
// the wait is 816, firing at 2050; a fire at 2040 instead gives into 990, wait 10, which is under
// the leeway and becomes 1010, firing at 3050.
std::chrono::milliseconds OverlayController::_untilRefresh() const
{
    if (!_liveSince)
        return kRefreshEvery;
    // Never negative: the time on air began at the latest now.
    const std::chrono::milliseconds into = (_clock.elapsed() + kShownAfter - kRefreshLeeway - *_liveSince) % kRefreshEvery;
    const std::chrono::milliseconds wait = kRefreshEvery - into;
    // A timer that fired a little early waits for the next second rather than refresh again at once.
    return wait < kRefreshLeeway ? wait + kRefreshEvery : wait;
}

// Time on air at an instant of the local clock, or nothing while not live.
std::optional<std::chrono::milliseconds> OverlayController::_onAirAt(std::chrono::milliseconds moment) const
{
    if (!_liveSince)
        return std::nullopt;
    return moment - *_liveSince;
}

QCoro::Task<> OverlayController::_startLocation()
{
    // A running stream or a start in progress makes another start do nothing.
    if (_positions || _starting)
        co_return;
    const QPointer<OverlayController> self = this;
    // `_stopLocation` bumps this counter, so an answer to a start it dropped is ignored.
    const quint64 generation = ++_locationGeneration;
    _starting = true;
    std::optional<LocationProblem> problem;
    std::optional<QString> failure;
    try {
        problem = co_await _feed.ensureReady();
    } catch (const std::exception &error) {
        failure = kindOf(error);
    }
    // The generation check comes before `_starting` is cleared, since a later start may own that
    // flag by now.
    if (!self || generation != _locationGeneration)
        co_return;
    _starting = false;
    if (failure) {
        Log::w(kTag, u"location: "_s + *failure);
        _locationProblem = kLocationFailed;
        emit changed();
        co_return;
    }
    if (problem) {
        _locationProblem = problem->message;
        emit changed();
        co_return;
    }
    // The style may have stopped asking for location while the feed was getting ready.
    if (!_style.needsLocation())
        co_return;
    Log::i(kTag, u"waiting for location"_s);
    // A serial receiver tells its own silence; the location service may never answer at all.
    if (!_feed.port()) {
        _silenceTimer = _clock.createTimer(this);
        connect(_silenceTimer, &ClockTimer::timeout, this, [this] {
            Log::w(kTag, u"location: no position from the location service"_s);
            // A problem the service told already says more.
            if (_locationProblem)
                return;
            _locationProblem = kNoPosition;
            emit changed();
        });
        _silenceTimer->start(kNoPositionAfter, false);
    }
    _positions = _feed.watch();
    connect(_positions.get(), &PositionStream::position, this, &OverlayController::_onFix);
    connect(_positions.get(), &PositionStream::problem, this, [this](const LocationProblem &problem) {
        _locationProblem = problem.message;
        emit changed();
    });
}

// Leaves no timer, stream or pending start behind; the location problem is kept for the caller to
// clear.
void OverlayController::_stopLocation()
{
    // A start still waiting for the feed is dropped; the stream's source lets go of its device
    // in the background.
    ++_locationGeneration;
    _starting = false;
    delete std::exchange(_silenceTimer, nullptr);
    // The stream is disconnected from this controller and released, and deleted only when its
    // cancel task finishes, so it outlives the move out of `_positions`.
    if (std::unique_ptr<PositionStream> positions = std::move(_positions)) {
        positions->disconnect(this);
        PositionStream *stream = positions.release();
        QCoro::connect(stream->cancel(), this, [stream] { delete stream; });
    }
}

// Clears the shown problem before starting again, so a stale message does not sit over a fresh
// attempt.
QCoro::Task<> OverlayController::retryLocation()
{
    _stopLocation();
    _locationProblem.reset();
    emit changed();
    co_await _startLocation();
}

void OverlayController::_onFix(const GeoFix &fix)
{
    const bool first = !_fix.has_value();
    if (first)
        Log::i(kTag, u"location found"_s);
    _fix = fix;
    _fixAt = _clock.elapsed();
    _locationProblem.reset();
    delete std::exchange(_silenceTimer, nullptr);

    const auto now = _clock.elapsed();
    // A new place look-up runs for the first fix, when the last one is older than kPlaceEvery, or
    // when the fix moved farther than kPlaceDistanceKm from where the place was last asked.
    if (!_placeFix || !_placeAt || now - *_placeAt > kPlaceEvery || distanceKm(*_placeFix, fix) > kPlaceDistanceKm) {
        _placeFix = fix;
        _placeAt = now;
        _lookUpPlace(fix);
    }
    // Alert checks need a fix and return early without one, so the first fix starts them.
    if (first && _style.showAlerts)
        _checkAlerts();
    _changed();
}

QCoro::Task<> OverlayController::_lookUpPlace(GeoFix at)
{
    const QPointer<OverlayController> self = this;
    // Sequence numbers per question; `_placeShown` holds the newest one whose answer is showing.
    const quint64 asked = ++_placeAsked;
    const std::optional<QString> place = co_await _weather.place(at.lat, at.lon);
    if (!self)
        co_return;
    // An answer to an older question never replaces a newer one.
    if (place && asked > _placeShown) {
        _placeShown = asked;
        _place = place;
    }
    // A failed look-up keeps the old place but still redraws.
    _changed();
}

QCoro::Task<> OverlayController::_checkAlerts(bool onTimer)
{
    // An in-flight flag keeps checks from overlapping; the other tests repeat `_apply`'s
    // conditions because the style may change between scheduling and running.
    if (!_fix || !_style.enabled || !_style.showAlerts || _alertsInFlight)
        co_return;
    // The minute's tick always asks; other reasons wait out the back-off after a failure.
    if (!onTimer && _alertsFailedAt && _clock.elapsed() - *_alertsFailedAt < kAlertsRetryAfter)
        co_return;
    const QPointer<OverlayController> self = this;
    const GeoFix at = *_fix;
    // The back-off counts from when the question was asked, not from when it failed.
    const std::chrono::milliseconds askedAt = _clock.elapsed();
    _alertsInFlight = true;
    const std::optional<QList<WeatherAlert>> alerts = co_await _weather.alerts(at.lat, at.lon);
    if (!self)
        co_return;
    _alertsInFlight = false;
    if (!alerts) {
        _alertsFailedAt = askedAt;
        co_return;
    }
    _alertsFailedAt.reset();
    const QStringList before = eventNames(_activeAlerts);
    _activeAlerts = *alerts;
    _alertsCheckedAt = _clock.now();
    const QStringList names = eventNames(_activeAlerts);
    // Logs only when the set of event names changed; order and repeats don't count.
    if (QSet(names.begin(), names.end()) != QSet(before.begin(), before.end()))
        Log::i(kTag, names.isEmpty() ? u"no active alerts"_s : u"alerts: "_s + Log::listed(names));
    _changed();
}

// The active alerts filtered by the style's alert level.
QList<WeatherAlert> OverlayController::alerts() const { return OverlayText::wanted(_activeAlerts, _style.alertLevel); }

// A fix whose speed tests false, or is newer than kSpeedShownFor, is shown as it is; an older one
// keeps its position with speed 0, so a silent receiver doesn't keep showing motion.
std::optional<GeoFix> OverlayController::_shownFix() const
{
    if (!_fix || !_fix->speed || !_fixAt || _clock.elapsed() - *_fixAt < kSpeedShownFor)
        return _fix;
    GeoFix still = *_fix;
    still.speed = 0;
    return still;
}

OverlayData OverlayController::data() const
{
    // The on-air time is taken kShownAfter ahead, the same offset `_untilRefresh` aims with.
    return OverlayData{.now = _clock.now(),
                       .onAir = _onAirAt(_clock.elapsed() + kShownAfter),
                       .fix = _shownFix(),
                       .place = _place,
                       .alerts = alerts()};
}

// Real values where they exist, example ones in their place, so every part of the overlay can be
// seen on the settings page.
OverlayData OverlayController::previewData(bool exampleAlert) const
{
    // The page shows its preview at once.
    OverlayData data{.now = _clock.now(),
                     .onAir = _onAirAt(_clock.elapsed()).value_or(5025s),
                     .fix = _fix,
                     .place = _place,
                     .alerts = alerts()};
    if (!data.fix)
        data.fix = GeoFix{.lat = 35.2226, .lon = -97.4395, .speed = 27.7, .heading = 45.0};
    else if (!data.fix->speed)
        data.fix = GeoFix{.lat = data.fix->lat, .lon = data.fix->lon, .speed = 27.7, .heading = 45.0};
    // The example place only goes with the example position; a real fix without a place shows no
    // place.
    if (!_place && !_fix)
        data.place = u"Norman, OK"_s;
    if (exampleAlert && data.alerts.isEmpty()) {
        // The example alert ends 2100 seconds (35 minutes) after now.
        data.alerts.append(WeatherAlert{.event = u"Tornado Warning"_s,
                                        .ends = data.now.toUTC().addSecs(2100),
                                        .areaDesc = u"Cleveland, OK; McClain, OK"_s});
    }
    return data;
}

// Haversine distance: h is the haversine of the central angle, and 12742 is the earth's diameter
// in kilometres, so the result is in kilometres. Clamping keeps rounding from pushing h outside
// asin's domain.
double OverlayController::distanceKm(const GeoFix &a, const GeoFix &b)
{
    constexpr double radians = std::numbers::pi / 180;
    const double sinLat = std::sin((b.lat - a.lat) * radians / 2);
    const double sinLon = std::sin((b.lon - a.lon) * radians / 2);
    const double h = sinLat * sinLat + std::cos(a.lat * radians) * std::cos(b.lat * radians) * sinLon * sinLon;
    return 12742 * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0)));
}

QCoro::Task<OverlayFramePtr> OverlayController::render(int width, int height)
{
    // A disabled overlay or an empty frame size yields an empty frame pointer.
    if (!_style.enabled || width <= 0 || height <= 0)
        co_return OverlayFramePtr();
    co_return co_await _renderer.render(_style, data(), _logo, _logoGeneration, QSize(width, height));
}

QCoro::Task<QByteArray> OverlayController::tickerFont() { co_return OverlayFonts::bytes(_style.font); }

QCoro::Task<> OverlayController::_loadLogo()
{
    const QPointer<OverlayController> self = this;
    // The old logo is cleared and the generation bumped before the path test, so a removed logo
    // also leaves none shown and cancels any load still running.
    _logo = QImage();
    const quint64 generation = ++_logoGeneration;
    if (!_style.logoPath)
        co_return;
    // Decoding runs on a worker thread so large pictures don't stall the event loop.
    QFuture<Decoded> job = QtConcurrent::run(&load, *_style.logoPath, kLogoMaxSide);
    const Decoded decoded = co_await job;
    // A later load has begun meanwhile: its picture is the one to keep.
    if (!self || generation != _logoGeneration)
        co_return;
    if (decoded.image.isNull())
        Log::w(kTag, u"logo unreadable: "_s + decoded.failure);
    _logo = decoded.image;
    emit changed();
}

// Returns a message to show when the file is not a usable picture, and nothing on success or when
// the controller is gone.
QCoro::Task<std::optional<QString>> OverlayController::setLogo(QString path)
{
    const QPointer<OverlayController> self = this;
    QFuture<std::pair<QByteArray, QString>> reading = QtConcurrent::run([path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::pair(QByteArray(), u"FileSystemError"_s);
        const QByteArray bytes = file.readAll();
        const Decoded decoded = decode(bytes, kLogoMaxSide);
        // Bytes are kept only when they decode, so the copy written later is the file as read,
        // never a re-encoded image.
        return std::pair(decoded.image.isNull() ? QByteArray() : bytes, decoded.failure);
    });
    const auto [bytes, failure] = co_await reading;
    if (!self)
        co_return std::nullopt;
    if (!failure.isEmpty()) {
        Log::w(kTag, u"logo: "_s + failure);
        co_return kNotAPicture;
    }

    const QString folder = _logoFolder();
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The copy is named from the prefix, the current time in milliseconds and the lowercased
    // suffix, which gives each copy its own name.
    const QString copy = QDir(folder).filePath(kLogoPrefix + QString::number(_clock.now().toMSecsSinceEpoch())
                                               + (suffix.isEmpty() ? QString() : u"."_s + suffix));
    QFuture<bool> writing = QtConcurrent::run([folder, copy, bytes] {
        if (!QDir().mkpath(folder))
            return false;
        QSaveFile file(copy);
        // QSaveFile only replaces the target on commit, so a failed write leaves no partial file.
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    });
    const bool written = co_await writing;
    if (!self)
        co_return std::nullopt;
    if (!written) {
        Log::w(kTag, u"logo: FileSystemError"_s);
        co_return kNotAPicture;
    }

    const std::optional<QString> old = _style.logoPath;
    OverlayStyle style = _style;
    style.logoPath = copy;
    style.showLogo = true;
    co_await update(std::move(style));
    // The old copy goes only after the new style is stored, and not when both paths are the same.
    if (self && old != copy)
        _deleteLogo(old);
    co_return std::nullopt;
}

QCoro::Task<> OverlayController::removeLogo()
{
    const QPointer<OverlayController> self = this;
    const std::optional<QString> old = _style.logoPath;
    OverlayStyle style = _style;
    style.logoPath.reset();
    co_await update(std::move(style));
    if (self)
        _deleteLogo(old);
}

// Accepts only absolute paths directly inside `folder` whose names look like the app's copies:
// "overlay-logo-12.png" matches, "logo.png" or a relative path does not.
bool OverlayController::isOwnLogo(const QString &path, const QString &folder)
{
    static const QRegularExpression ownName(u"^overlay-logo-[0-9]+(\\.[a-z0-9]+)?$"_s);
    const QFileInfo file(path);
    return file.isAbsolute() && QDir::cleanPath(file.absolutePath()) == QDir::cleanPath(QDir(folder).absolutePath())
           && ownName.match(file.fileName()).hasMatch();
}

void OverlayController::_deleteLogo(const std::optional<QString> &path) const
{
    // Only the app's own copies: a stored path that points elsewhere is the user's file.
    if (!path || !isOwnLogo(*path, _logoFolder()))
        return;
    // Removal runs in the background and nothing waits for it or reads its result.
    QFuture<void> removing = QtConcurrent::run([file = *path] { QFile::remove(file); });
    Q_UNUSED(removing);
}

QString OverlayController::_logoFolder() const { return AppFolders::support(); }

} // namespace beamup
