#pragma once

#include "models/overlay_data.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace beamup {

class LocationPlatform;

// Why there is no position, in a sentence for the user.
struct LocationProblem {
    QString message;

    friend bool operator==(const LocationProblem &, const LocationProblem &) = default;
};

// The positions of a location source while it runs. A problem doesn't end the stream: the
// source keeps trying and positions may follow.
class PositionStream : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Ends the stream; completes once the source has let go of its device, so a new look for
    // it finds it free. Destroying the stream ends it as well, without waiting.
    [[nodiscard]] virtual QCoro::Task<> cancel() = 0;

signals:
    void position(const beamup::GeoFix &fix);
    void problem(const beamup::LocationProblem &problem);
};

// A source of positions. Callers run `ensureReady`, then `watch`; to change the source they
// cancel the stream, run `ensureReady` again and watch anew.
class LocationFeed {
public:
    virtual ~LocationFeed() = default;

    // Makes the source ready: none when it is, else what stands in the way.
    [[nodiscard]] virtual QCoro::Task<std::optional<LocationProblem>> ensureReady() = 0;
    // The positions of the source the last `ensureReady` chose.
    [[nodiscard]] virtual std::unique_ptr<PositionStream> watch() = 0;
};

// The system's location service: rough, and rarely knows the speed.
class DeviceLocationFeed final : public LocationFeed {
public:
    explicit DeviceLocationFeed(std::shared_ptr<LocationPlatform> platform);

    // Checks that the service is on and that the app may use it, asking the user once when the
    // answer is still open.
    [[nodiscard]] QCoro::Task<std::optional<LocationProblem>> ensureReady() override;
    [[nodiscard]] std::unique_ptr<PositionStream> watch() override;

private:
    std::shared_ptr<LocationPlatform> _platform;
};

} // namespace beamup

Q_DECLARE_METATYPE(beamup::LocationProblem)
