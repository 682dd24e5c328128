#pragma once

#include "platform/location_platform.h"

#include <QPointer>

namespace beamup::test {

// The location service as a test sets it up; it counts what it is asked.
class FakeLocationPlatform final : public LocationPlatform {
public:
    bool enabled = true;
    LocationPermission permissionNow = LocationPermission::whileInUse;
    LocationPermission answer = LocationPermission::whileInUse;
    int asked = 0;
    int requests = 0;
    QPointer<PlatformPositionStream> stream;

    QCoro::Task<bool> isServiceEnabled() override
    {
        ++asked;
        co_return enabled;
    }
    QCoro::Task<LocationPermission> permission() override { co_return permissionNow; }
    QCoro::Task<LocationPermission> requestPermission() override
    {
        ++requests;
        permissionNow = answer;
        co_return answer;
    }
    std::unique_ptr<PlatformPositionStream> positions() override
    {
        auto made = std::make_unique<PlatformPositionStream>();
        stream = made.get();
        return made;
    }
};

} // namespace beamup::test
