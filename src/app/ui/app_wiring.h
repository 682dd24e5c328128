#pragma once

#include "startup/app_services.h"

#include <QVariantMap>

#include <QCoroTask>

#include <memory>

namespace beamup {

class AccountPageModel;
class BondingView;
struct ControllerViews;
class FacebookTargetsView;
class HomeScreen;
class OverlayView;
class StorageView;

// What the screens are given, built at start-up on top of the program's services and kept until
// the process ends. The program and its tests build it the same way.
class AppWiring {
public:
    using Options = AppServices::Options;

    // Builds the services (see `AppServices::build`), then the views over them; runs nothing yet.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<AppWiring>> build(Options options);
    ~AppWiring();
    AppWiring(const AppWiring &) = delete;
    AppWiring &operator=(const AppWiring &) = delete;

    // Once the root view is shown: the services' start (see `AppServices::init`); the home screen
    // learns when the account's start has ended, for the welcome waits for it.
    QCoro::Task<> init();

    // What the root view is given: the controller's views (ControllerViews::properties),
    // "bonding", "screen", "storage", "graphics", "account" (the account page's model; none when
    // accounts aren't set up) and "facebookTargets".
    [[nodiscard]] QVariantMap rootProperties() const;

    [[nodiscard]] AppServices &services() const { return *_services; }
    [[nodiscard]] ControllerViews &views() const { return *_views; }
    [[nodiscard]] BondingView &bondingView() const { return *_bondingView; }
    [[nodiscard]] HomeScreen &screen() const { return *_screen; }
    [[nodiscard]] StorageView &storage() const { return *_storage; }
    // The account page's model; none when the configuration doesn't set accounts up.
    [[nodiscard]] AccountPageModel *accountPage() const { return _accountPage.get(); }
    [[nodiscard]] OverlayView &overlayView() const { return *_overlayView; }
    [[nodiscard]] FacebookTargetsView &facebookTargets() const { return *_facebookTargets; }

private:
    explicit AppWiring(std::unique_ptr<AppServices> services);

    // Declared first, so the views go before the objects they show.
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<ControllerViews> _views;
    std::unique_ptr<BondingView> _bondingView;
    std::unique_ptr<HomeScreen> _screen;
    std::unique_ptr<StorageView> _storage;
    std::unique_ptr<AccountPageModel> _accountPage;
    std::unique_ptr<OverlayView> _overlayView;
    std::unique_ptr<FacebookTargetsView> _facebookTargets;
};

} // namespace beamup
