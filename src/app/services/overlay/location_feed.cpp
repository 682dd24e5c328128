/*
 * Adapts the platform's location service to the LocationFeed interface. `ensureReady` checks the
 * service switch and then the app's permission, and turns each obstacle into a LocationProblem for
 * the user. `watch` wraps the platform's position stream in a PositionStream that owns it. That
 * wrapper converts each platform position into a GeoFix and reports each stream failure as a
 * problem.
 */
#include "services/overlay/location_feed.h"

#include "core/log.h"
#include "platform/location_platform.h"

using namespace Qt::StringLiterals;

namespace beamup {

namespace {

const QString kSwitchedOff = u"Location is switched off on this device. Turn it on in Settings (on GNOME: Settings, Privacy, Location Services)."_s;
const QString kNotAllowed = u"Beamup isn't allowed to use your location. Allow it in Settings to show where you are and nearby weather alerts."_s;
const QString kStreamFailed = u"Couldn't find where you are. Check that location is on."_s;

GeoFix fixOf(const PlatformPosition &position)
{
    // The platform position has no flag for a known speed, so a positive speed or speed accuracy
    // stands for one; zero for both means unknown. A negative heading means no heading.
    const bool speedKnown = position.speedAccuracy > 0 || position.speed > 0;
    return GeoFix{
        .lat = position.latitude,
        .lon = position.longitude,
        .speed = speedKnown ? std::optional(position.speed) : std::nullopt,
        .heading = position.heading >= 0 ? std::optional(position.heading) : std::nullopt,
    };
}

// The service's positions as fixes, its failures logged and told as a problem.
class DevicePositionStream final : public PositionStream {
public:
    explicit DevicePositionStream(std::unique_ptr<PlatformPositionStream> positions)
        : _positions(std::move(positions))
    {
        connect(_positions.get(), &PlatformPositionStream::position, this,
                [this](const PlatformPosition &position) { emit this->position(fixOf(position)); });
        // The failure's kind goes only to the log; the user gets one fixed message, and the
        // platform stream is kept.
        connect(_positions.get(), &PlatformPositionStream::failed, this, [this](const QString &kind) {
            Log::w(u"location"_s, u"position stream: "_s + kind);
            emit problem(LocationProblem{kStreamFailed});
        });
    }

    QCoro::Task<> cancel() override
    {
        // Releasing the platform stream also drops the connections made to it; the task completes
        // at once without awaiting anything.
        _positions.reset();
        co_return;
    }

private:
    std::unique_ptr<PlatformPositionStream> _positions;
};

} // namespace

DeviceLocationFeed::DeviceLocationFeed(std::shared_ptr<LocationPlatform> platform)
    : _platform(std::move(platform))
{
}

QCoro::Task<std::optional<LocationProblem>> DeviceLocationFeed::ensureReady()
{
    // The local copy keeps the platform alive across the awaits, independently of the feed object.
    const std::shared_ptr<LocationPlatform> platform = _platform;
    if (!co_await platform->isServiceEnabled())
        co_return LocationProblem{kSwitchedOff};
    LocationPermission permission = co_await platform->permission();
    // Only a plain denial leads to asking the user; deniedForever goes straight to the problem,
    // and any other answer counts as allowed.
    if (permission == LocationPermission::denied)
        permission = co_await platform->requestPermission();
    if (permission == LocationPermission::denied || permission == LocationPermission::deniedForever)
        co_return LocationProblem{kNotAllowed};
    co_return std::nullopt;
}

std::unique_ptr<PositionStream> DeviceLocationFeed::watch()
{
    return std::make_unique<DevicePositionStream>(_platform->positions());
}

} // namespace beamup
