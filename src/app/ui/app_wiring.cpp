#include "ui/app_wiring.h"

#include "core/detach.h"
#include "services/account/windows_account.h"
#include "state/app_controller.h"
#include "ui/account/account_page_model.h"
#include "ui/bonding/bonding_view.h"
#include "ui/facebook/facebook_targets_view.h"
#include "ui/graphics/overlay_view.h"
#include "ui/home/controller_views.h"
#include "ui/home/home_screen.h"
#include "ui/window/storage_view.h"

#include <QPointer>

namespace beamup {

AppWiring::AppWiring(std::unique_ptr<AppServices> services) : _services(std::move(services))
{
    AppServices &s = *_services;
    AppController &controller = s.controller();
    _storage = std::make_unique<StorageView>(s.settings(), s.secure());
    _views = std::make_unique<ControllerViews>(controller);
    _bondingView = std::make_unique<BondingView>(s.bonding(), [controller = &controller](bool on) {
        detach(controller->setBondingEnabled(on), AppServices::kTag, QStringLiteral("setBondingEnabled"));
    });
    _screen = std::make_unique<HomeScreen>(controller, s.settings(), s.welcomeDue(), s.clock(),
                                           AddNetworkCamera::Services::of(controller, s.clock()));
    if (WindowsAccount *account = s.account()) {
        _accountPage = std::make_unique<AccountPageModel>(*account, s.opener());
        // The welcome waits to learn whether somebody is signed in.
        _screen->expectAccount(*account);
    }
    _overlayView = std::make_unique<OverlayView>(s.overlay());
    _facebookTargets = std::make_unique<FacebookTargetsView>(s.facebook(), controller);
}

AppWiring::~AppWiring() = default;

QCoro::Task<std::unique_ptr<AppWiring>> AppWiring::build(Options options)
{
    QCoro::Task<std::unique_ptr<AppServices>> building = AppServices::build(std::move(options));
    std::unique_ptr<AppServices> services = co_await std::move(building);
    co_return std::unique_ptr<AppWiring>(new AppWiring(std::move(services)));
}

QCoro::Task<> AppWiring::init()
{
    const QPointer<HomeScreen> screen = _screen.get();
    QCoro::Task<> starting = _services->init([screen] {
        if (screen)
            screen->accountStarted();
    });
    co_await std::move(starting);
}

QVariantMap AppWiring::rootProperties() const
{
    QVariantMap properties = _views->properties();
    properties.insert(QVariantMap{
        {QStringLiteral("bonding"), QVariant::fromValue(static_cast<QObject *>(_bondingView.get()))},
        {QStringLiteral("screen"), QVariant::fromValue(static_cast<QObject *>(_screen.get()))},
        {QStringLiteral("storage"), QVariant::fromValue(static_cast<QObject *>(_storage.get()))},
        {QStringLiteral("graphics"), QVariant::fromValue(static_cast<QObject *>(_overlayView.get()))},
        {QStringLiteral("account"), QVariant::fromValue(static_cast<QObject *>(_accountPage.get()))},
        {QStringLiteral("facebookTargets"), QVariant::fromValue(static_cast<QObject *>(_facebookTargets.get()))},
    });
    return properties;
}

} // namespace beamup
