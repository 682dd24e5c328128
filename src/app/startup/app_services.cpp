/*
 * Builds the program's service objects and then starts and stops them. `build` creates everything
 * in dependency order: settings first, because the encoder probe and the log upload read them;
 * then the engine, which the log upload, controller and graphics hold; then the destinations,
 * controller, account, GPS and graphics. `init` runs the slow starts once the window is up, and
 * `finish` saves settings before the last log upload. Both helpers run inside `build`, after
 * `_settings` is set.
 */
#include "startup/app_services.h"

#include "core/log.h"
#include "platform/dbus_sleep_inhibitor.h"
#include "platform/qt_location_platform.h"
#include "platform/qt_serial_port_access.h"
#include "services/account/windows_account.h"
#include "services/bonding/pc_network_watch.h"
#include "services/ffmpeg/encoder_probe.h"
#include "services/ffmpeg/keep_awake.h"
#include "services/ffmpeg/live_engine.h"
#include "services/ffmpeg/mic_meter.h"
#include "services/ffmpeg/preview_feed.h"
#include "services/overlay/pc_location_feed.h"
#include "services/overlay/serial_gps.h"
#include "services/platforms/facebook_connector.h"
#include "services/platforms/twitch_connector.h"
#include "services/platforms/youtube_connector.h"
#include "services/relay/log_uploader.h"
#include "services/relay/relay_api.h"
#include "services/store/secure_store.h"
#include "services/store/settings_store.h"
#include "state/app_controller.h"
#include "state/overlay_controller.h"

#include <exception>

namespace beamup {

AppServices::AppServices(Options options)
    : _options(std::move(options)), _clock(*_options.clock), _bonding(std::make_unique<Bonding>())
{
}

AppServices::~AppServices() = default;

QCoro::Task<std::unique_ptr<AppServices>> AppServices::build(Options options)
{
    // `new` is used directly because the constructor is private to `make_unique`.
    std::unique_ptr<AppServices> services(new AppServices(std::move(options)));
    const AppConfig &config = AppConfig::load(services->_options.config);

    services->_settings = co_await SettingsStore::open();
    // Taken before anything below writes a setting.
    services->_welcomeDue = services->_settings->welcomeDue();
    services->_secure = std::make_unique<SecureStore>();

    // Must follow the settings: it hands `_settings.get()` to the encoder probe.
    services->_engineForPlatform();
    // Comes after the engine, whose `statusChanged` the uploader watches.
    if (config.hasLogUpload())
        services->_startLogUpload();

    const UrlOpener opener = services->_options.opener;
    // The lambda holds its own copy of the opener, so it does not depend on `services` staying at
    // one address.
    auto openUrl = [opener](QUrl url) { return opener.open(std::move(url)); };
    Clock &clock = services->_clock;
    // The built-in destinations with their own sign-in, in the order the screens show them, each
    // shown only when the configuration sets it up; they outlive the controller. Stream-key
    // destinations are made by the controller from the settings.
    services->_youTube = std::make_unique<YouTubeConnector>(
        opener, *services->_secure, YouTubeConnector::Options{.clock = &clock, .timings = {}, .endpoints = {}});
    services->_facebook = std::make_unique<FacebookConnector>(*services->_secure, clock);
    services->_twitch = std::make_unique<TwitchConnector>(*services->_secure, clock);
    const QList<PlatformConnector *> builtIns{services->_youTube.get(), services->_facebook.get(),
                                              services->_twitch.get()};
    services->_controller = std::make_unique<AppController>(builtIns, *services->_engine, *services->_bonding, openUrl,
                                                            *services->_secure, *services->_settings,
                                                            AppController::CameraSearch::onNetwork(clock), clock);
    // The account exists only when the configuration sets accounts up: the screens offer it then.
    if (config.accountsOnWindows())
        services->_account =
            std::make_unique<WindowsAccount>(opener, *services->_secure, WindowsAccount::Options{.clock = &clock});

    std::shared_ptr<const SerialPortAccess> serialPorts = services->_options.serialPorts;
    // With no ports given in the options, the system's serial ports are used.
    if (!serialPorts)
        serialPorts = std::make_shared<QtSerialPortAccess>();
    services->_gps = std::make_unique<SerialGps>(std::move(serialPorts));
    services->_locationFeed = std::make_unique<PcLocationFeed>(
        *services->_settings, std::make_unique<DeviceLocationFeed>(std::make_shared<QtLocationPlatform>()),
        PcLocationFeed::Receivers::of(*services->_gps));
    services->_overlay = std::make_unique<OverlayController>(*services->_engine, *services->_locationFeed,
                                                             *services->_settings, clock, services->_options.weatherBase);
    co_return services;
}

void AppServices::_engineForPlatform()
{
    const AppConfig &config = AppConfig::current();
    // Without a relay, `_engineRelay` stays null and the engine receives a null relay client.
    if (config.hasRelay())
        _engineRelay = HttpRelayApi::fromConfig(config, _clock);
    if (config.hasBonding()) {
        _bonding->setSupported(true);
        _networkWatch = std::make_unique<PcNetworkWatch>(*_bonding, _clock);
        _networkWatch->start();
        // A missing passphrase yields a maker built from an empty string. Without bonding,
        // `_bondedUrl` keeps its default.
        _bondedUrl = RelayEngine::bondedUrl(config.bondingPassphrase.value_or(QString()));
    }

    _feed = std::make_unique<PreviewFeed>(_clock);
    _meter = std::make_unique<MicMeter>(_clock);
    _encoders = std::make_unique<EncoderProbe>(_settings.get(), _clock);
    _keepAwake = std::make_unique<KeepAwake>(&DbusSleepInhibitor::resolve);
    // The engine asks for the best encoder at each call, not once now. `_engine` is declared after
    // `_encoders` and `_bonding`, so it is destroyed first and these raw captures outlive it.
    EncoderProbe *encoders = _encoders.get();
    LiveEngine::Services services{
        .clock = &_clock,
        .bonding = _bonding.get(),
        .encoder = [encoders] { return encoders->best(); },
        .keepAwake = _keepAwake.get(),
    };
    auto live = std::make_unique<LiveEngine>(*_feed, *_meter, services);
    Bonding *bonding = _bonding.get();
    _engine = std::make_unique<RelayEngine>(
        std::move(live), _engineRelay.get(), _bondedUrl, [bonding] { return bonding->bondingActive(); },
        [bonding](bool value) { bonding->setNotBonding(value); },
        [bonding](bool value) { bonding->setSeparateUploads(value); }, _clock);
}

void AppServices::_startLogUpload()
{
    // The first read of the device id also stores it in the settings.
    const QString device = _settings->logDevice();
    // The log upload has its own relay client, separate from the engine's.
    _logRelay = HttpRelayApi::fromConfig(AppConfig::current(), _clock);
    StreamEngine *engine = _engine.get();
    _logUploader = std::make_unique<LogUploader>(engine, &StreamEngine::statusChanged,
                                                 LogUploader::sendingTo(_logRelay.get(), device), LogUploader::kInterval,
                                                 _clock);
    _logUploader->start();
}

QCoro::Task<> AppServices::init(std::function<void()> accountStarted)
{
    // Made while the program starts, so that going live finds it made.
    _encoders->begin();
    if (_account) {
        // A failure of the account's start must not keep the program from starting.
        try {
            // Only exceptions derived from `std::exception` are caught; any other kind still ends
            // `init`.
            co_await _account->init();
        } catch (const std::exception &error) {
            Log::e(WindowsAccount::kTag, QStringLiteral("setup failed: ") + QString::fromUtf8(error.what()));
        }
        // Called whether the account's start succeeded or threw, so callers waiting on it always
        // proceed.
        accountStarted();
    }
    // The controller starts before the graphics and after the account.
    co_await _controller->init();
    co_await _overlay->init();
}

QCoro::Task<> AppServices::finish()
{
    // First, so that the last upload tells of a change that could not be saved.
    co_await _settings->flush();
    if (_logUploader)
        co_await _logUploader->lastUpload();
}

} // namespace beamup
