#pragma once

#include "ui/broadcast/broadcast_view.h"
#include "ui/camera/devices_view.h"
#include "ui/camera/preview_view.h"
#include "ui/destinations/destinations_view.h"
#include "ui/home/home_view.h"
#include "ui/setup/choices_view.h"

#include <QVariantMap>

namespace beamup {

class AppController;

// The views of one controller that the main screen and its panels are given, made together.
struct ControllerViews {
    explicit ControllerViews(AppController &controller);

    // The views by the names the root view and the main page take them under: "home", "devices",
    // "choices", "destinations", "broadcast" and "preview".
    [[nodiscard]] QVariantMap properties();

    HomeView home;
    DevicesView devices;
    ChoicesView choices;
    DestinationsView destinations;
    BroadcastView broadcast;
    PreviewView preview;
};

} // namespace beamup
