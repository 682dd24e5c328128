/*
 * Adapts QtPositioning to `LocationPlatform`. Each call asks the source maker for a new source.
 * `isServiceEnabled` makes one and drops it at once. `positions` makes one owned by the returned
 * stream, so destroying the stream deletes the source and ends its updates; the source's updates
 * and errors come out as the stream's signals. `positionOf` converts each update, reading absent
 * or non-finite attributes as unknown.
 */
#include "platform/qt_location_platform.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QMetaEnum>

#include <cmath>
#include <memory>

namespace beamup {

namespace {

double attributeOr(const QGeoPositionInfo &info, QGeoPositionInfo::Attribute attribute, double otherwise)
{
    if (!info.hasAttribute(attribute))
        return otherwise;
    const double value = info.attribute(attribute);
    // A NaN or infinite attribute counts as absent.
    return std::isfinite(value) ? value : otherwise;
}

PlatformPosition positionOf(const QGeoPositionInfo &info)
{
    // Without a ground speed the value is −1, giving speed 0 and accuracy 0. A ground speed of 3.2
    // gives speed 3.2 and accuracy 1.
    const double speed = attributeOr(info, QGeoPositionInfo::GroundSpeed, -1);
    return PlatformPosition{
        .latitude = info.coordinate().latitude(),
        .longitude = info.coordinate().longitude(),
        .heading = attributeOr(info, QGeoPositionInfo::Direction, -1),
        .speed = std::max(speed, 0.0),
        // No source reports how accurate its speed is: a speed given counts as known.
        .speedAccuracy = speed >= 0 ? 1.0 : 0.0,
    };
}

} // namespace

QtLocationPlatform::QtLocationPlatform()
    : QtLocationPlatform([](QObject *parent) { return QGeoPositionInfoSource::createDefaultSource(parent); })
{
}

QtLocationPlatform::QtLocationPlatform(SourceMaker makeSource)
    : _makeSource(std::move(makeSource))
{
}

QCoro::Task<bool> QtLocationPlatform::isServiceEnabled()
{
    // The source is only made to test that one can be; it is deleted when the function returns.
    const std::unique_ptr<QGeoPositionInfoSource> source(_makeSource(nullptr));
    co_return source != nullptr;
}

QCoro::Task<LocationPermission> QtLocationPlatform::permission() { co_return LocationPermission::unableToDetermine; }

QCoro::Task<LocationPermission> QtLocationPlatform::requestPermission() { co_return LocationPermission::unableToDetermine; }

std::unique_ptr<PlatformPositionStream> QtLocationPlatform::positions()
{
    auto stream = std::make_unique<PlatformPositionStream>();
    // The stream is the parent, which ties the source's lifetime to the stream.
    QGeoPositionInfoSource *source = _makeSource(stream.get());
    if (!source) {
        // The service went away since it was checked: the stream tells so once it is listened to.
        QMetaObject::invokeMethod(
            stream.get(), [s = stream.get()] { emit s->failed(QStringLiteral("NoSource")); }, Qt::QueuedConnection);
        return stream;
    }
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, stream.get(),
                     [s = stream.get()](const QGeoPositionInfo &info) { emit s->position(positionOf(info)); });
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, stream.get(),
                     [s = stream.get()](QGeoPositionInfoSource::Error error) {
                         // `valueToKey` gives null for a value the enum doesn't know; the number
                         // is used instead.
                         const char *name = QMetaEnum::fromType<QGeoPositionInfoSource::Error>().valueToKey(error);
                         emit s->failed(name ? QString::fromLatin1(name) : QString::number(error));
                     });
    source->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
    // An interval of 0 lets the source deliver every update as soon as it has it.
    source->setUpdateInterval(0);
    source->startUpdates();
    return stream;
}

} // namespace beamup
