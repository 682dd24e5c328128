#include "ui/home/controller_views.h"

namespace beamup {

ControllerViews::ControllerViews(AppController &controller)
    : home(controller), devices(controller), choices(controller), destinations(controller), broadcast(controller),
      preview(controller)
{
}

QVariantMap ControllerViews::properties()
{
    return {
        {QStringLiteral("home"), QVariant::fromValue<QObject *>(&home)},
        {QStringLiteral("devices"), QVariant::fromValue<QObject *>(&devices)},
        {QStringLiteral("choices"), QVariant::fromValue<QObject *>(&choices)},
        {QStringLiteral("destinations"), QVariant::fromValue<QObject *>(&destinations)},
        {QStringLiteral("broadcast"), QVariant::fromValue<QObject *>(&broadcast)},
        {QStringLiteral("preview"), QVariant::fromValue<QObject *>(&preview)},
    };
}

} // namespace beamup
