#pragma once

#include "platform/location_platform.h"

#include <functional>

class QGeoPositionInfoSource;

namespace beamup {

// The location service through QtPositioning: on a Linux desktop the default source is geoclue.
// The service counts as switched on when a source can be made. There is no permission to read
// or ask for here, so it is always "cannot be determined". Speed is known when an update carries
// a ground speed; the heading comes from its direction.
class QtLocationPlatform final : public LocationPlatform {
public:
    // Makes a position source owned by `parent`, or none when there is no source.
    using SourceMaker = std::function<QGeoPositionInfoSource *(QObject *parent)>;

    // The system's default source.
    QtLocationPlatform();
    explicit QtLocationPlatform(SourceMaker makeSource);

    [[nodiscard]] QCoro::Task<bool> isServiceEnabled() override;
    [[nodiscard]] QCoro::Task<LocationPermission> permission() override;
    [[nodiscard]] QCoro::Task<LocationPermission> requestPermission() override;
    [[nodiscard]] std::unique_ptr<PlatformPositionStream> positions() override;

private:
    SourceMaker _makeSource;
};

} // namespace beamup
