#include "ui/app_wiring.h"

#include "core/detach.h"
#include "core/log.h"
#include "platform/qt_location_platform.h"
#include "platform/qt_serial_port_access.h"
#include "services/account/windows_account.h"
#include "services/engine/bonding.h"
#include "services/engine/pc_network_watch.h"
#include "services/engine/relay_api.h"
#include "services/ffmpeg/encoder_probe.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/log_uploader.h"
#include "services/overlay/pc_location_feed.h"
#include "services/overlay/serial_gps.h"
#include "services/platforms/facebook_connector.h"
#include "services/platforms/twitch_connector.h"
#include "services/platforms/youtube_connector.h"
#include "services/secure_store.h"
#include "services/settings_store.h"
#include "state/app_controller.h"
#include "state/overlay_controller.h"
#include "ui/account/account_page_model.h"
#include "ui/bonding/bonding_view.h"
#include "ui/facebook/facebook_targets_view.h"
#include "ui/home/home_screen.h"
#include "ui/graphics/overlay_view.h"
#include "ui/home/controller_views.h"
#include "ui/window/storage_view.h"

#include <exception>

namespace beamup {

AppWiring::AppWiring(Options options)
    : _options(std::move(options)), _clock(*_options.clock), _bonding(Bonding::instance())
{
}

AppWiring::~AppWiring() = default;

QCoro::Task<std::unique_ptr<AppWiring>> AppWiring::build(Options options)
{
    std::unique_ptr<AppWiring> wiring(new AppWiring(std::move(options)));
    const AppConfig &config = AppConfig::load(wiring->_options.config);

    wiring->_settings = co_await SettingsStore::open();
    // Taken before anything below writes a setting.
    wiring->_welcomeDue = wiring->_settings->welcomeDue();
    wiring->_secure = std::make_unique<SecureStore>();
    wiring->_storage = std::make_unique<StorageView>(*wiring->_settings, *wiring->_secure);

    wiring->_engineForPlatform();
    if (config.hasLogUpload())
        wiring->_startLogUpload();

    const UrlOpener opener = wiring->_options.opener;
    auto openUrl = [opener](QUrl url) { return opener.open(std::move(url)); };
    // The built-in destinations with their own sign-in, in the order the screens show them, each
    // shown only when the configuration sets it up; they outlive the controller. Stream-key
    // destinations are made by the controller from the settings.
    wiring->_youTube = std::make_unique<YouTubeConnector>(
        opener, *wiring->_secure, YouTubeConnector::Options{.clock = &wiring->_clock, .timings = {}, .endpoints = {}});
    wiring->_facebook = std::make_unique<FacebookConnector>(*wiring->_secure, wiring->_clock);
    wiring->_twitch = std::make_unique<TwitchConnector>(*wiring->_secure, wiring->_clock);
    const QList<PlatformConnector *> builtIns{wiring->_youTube.get(), wiring->_facebook.get(), wiring->_twitch.get()};
    wiring->_controller = std::make_unique<AppController>(builtIns, *wiring->_engine, openUrl, *wiring->_secure,
                                                          *wiring->_settings,
                                                          AppController::CameraSearch::onNetwork(wiring->_clock),
                                                          wiring->_clock);

    wiring->_views = std::make_unique<ControllerViews>(*wiring->_controller);
    AppController *controller = wiring->_controller.get();
    wiring->_bondingView = std::make_unique<BondingView>(wiring->_bonding, [controller](bool on) {
        detach(controller->setBondingEnabled(on), kTag, QStringLiteral("setBondingEnabled"));
    });
    wiring->_screen = std::make_unique<HomeScreen>(*wiring->_controller, *wiring->_settings, wiring->_welcomeDue,
                                                    wiring->_clock,
                                                    AddNetworkCamera::Services::of(*wiring->_controller, wiring->_clock));
    // The account exists only when the configuration sets accounts up: the screens offer it then.
    if (config.accountsOnWindows()) {
        wiring->_account = std::make_unique<WindowsAccount>(opener, *wiring->_secure,
                                                            WindowsAccount::Options{.clock = &wiring->_clock});
        wiring->_accountPage = std::make_unique<AccountPageModel>(*wiring->_account, opener);
        // The welcome waits to learn whether somebody is signed in.
        wiring->_screen->expectAccount(*wiring->_account);
    }

    wiring->_gps = std::make_unique<SerialGps>(std::make_shared<QtSerialPortAccess>());
    wiring->_locationFeed = std::make_unique<PcLocationFeed>(
        *wiring->_settings, std::make_unique<DeviceLocationFeed>(std::make_shared<QtLocationPlatform>()),
        PcLocationFeed::Receivers::of(*wiring->_gps));
    wiring->_overlay = std::make_unique<OverlayController>(*wiring->_engine, *wiring->_locationFeed, *wiring->_settings,
                                                           wiring->_clock, wiring->_options.weatherBase);
    wiring->_overlayView = std::make_unique<OverlayView>(*wiring->_overlay);
    wiring->_facebookTargets = std::make_unique<FacebookTargetsView>(*wiring->_facebook, *wiring->_controller);
    co_return wiring;
}

void AppWiring::_engineForPlatform()
{
    const AppConfig &config = AppConfig::current();
    if (config.hasRelay())
        _engineRelay = HttpRelayApi::fromConfig(config, _clock);
    if (config.hasBonding()) {
        _bonding.setSupported(true);
        _networkWatch = std::make_unique<PcNetworkWatch>(_bonding, _clock);
        _networkWatch->start();
        _bondedUrl = RelayEngine::bondedUrl(config.bondingPassphrase.value_or(QString()));
    }

    _feed = std::make_unique<PreviewFeed>(_clock);
    _meter = std::make_unique<MicMeter>(_clock);
    _encoders = std::make_unique<EncoderProbe>(_settings.get(), _clock);
    EncoderProbe *encoders = _encoders.get();
    LiveEngine::Services services{
        .clock = &_clock,
        .bonding = &_bonding,
        .encoder = [encoders] { return encoders->best(); },
    };
    auto live = std::make_unique<LiveEngine>(*_feed, *_meter, services);
    Bonding *bonding = &_bonding;
    _engine = std::make_unique<RelayEngine>(
        std::move(live), _engineRelay.get(), _bondedUrl, [bonding] { return bonding->bondingActive(); },
        [bonding](bool value) { bonding->setNotBonding(value); },
        [bonding](bool value) { bonding->setSeparateUploads(value); }, _clock);
}

void AppWiring::_startLogUpload()
{
    const QString device = _settings->logDevice();
    _logRelay = HttpRelayApi::fromConfig(AppConfig::current(), _clock);
    StreamEngine *engine = _engine.get();
    _logUploader = std::make_unique<LogUploader>(engine, &StreamEngine::statusChanged,
                                                 LogUploader::sendingTo(_logRelay.get(), device), LogUploader::kInterval,
                                                 _clock);
    _logUploader->start();
}

QCoro::Task<> AppWiring::init()
{
    // Made while the program starts, so that going live finds it made.
    _encoders->begin();
    if (_account) {
        // A failure of the account's start must not keep the program from starting.
        try {
            co_await _account->init();
        } catch (const std::exception &error) {
            Log::e(WindowsAccount::kTag, QStringLiteral("setup failed: ") + QString::fromUtf8(error.what()));
        }
        _screen->accountStarted();
    }
    co_await _controller->init();
    co_await _overlay->init();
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
