#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace beamup {

// The app's permission to use the location service.
enum class LocationPermission {
    // Not allowed, but the user may still be asked.
    denied,
    deniedForever,
    whileInUse,
    always,
    // The system doesn't say; the service is used as it is.
    unableToDetermine,
};

// One position as the location service reports it.
struct PlatformPosition {
    double latitude = 0;
    double longitude = 0;
    // Degrees clockwise from north; negative when unknown.
    double heading = -1;
    // Metres per second, with its accuracy: both zero or negative when unknown.
    double speed = 0;
    double speedAccuracy = 0;

    friend bool operator==(const PlatformPosition &, const PlatformPosition &) = default;
};

// The positions of a running location update; destroying it stops the updates.
class PlatformPositionStream : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void position(const beamup::PlatformPosition &position);
    // The update failed; `kind` names what went wrong, for the log.
    void failed(const QString &kind);
};

// The system's location service, as the graphics need it.
class LocationPlatform {
public:
    virtual ~LocationPlatform() = default;

    [[nodiscard]] virtual QCoro::Task<bool> isServiceEnabled() = 0;
    [[nodiscard]] virtual QCoro::Task<LocationPermission> permission() = 0;
    // Asks the user where the system can, and answers the permission then in force.
    [[nodiscard]] virtual QCoro::Task<LocationPermission> requestPermission() = 0;
    // Positions at the best accuracy, every update delivered.
    [[nodiscard]] virtual std::unique_ptr<PlatformPositionStream> positions() = 0;
};

} // namespace beamup
