#pragma once

#include "core/app_config.h"
#include "core/clock.h"
#include "platform/url_opener.h"
#include "services/bonding/bonding.h"
#include "services/overlay/weather_service.h"
#include "services/relay/relay_engine.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace beamup {

class AppController;
class EncoderProbe;
class FacebookConnector;
class HttpRelayApi;
class KeepAwake;
class LogUploader;
class MicMeter;
class OverlayController;
class PcLocationFeed;
class PcNetworkWatch;
class PreviewFeed;
class SecureStore;
class SerialGps;
class SerialPortAccess;
class SettingsStore;
class TwitchConnector;
class WindowsAccount;
class YouTubeConnector;

// The program's objects below the screens, built once at start-up in the order they depend on
// each other and kept until the process ends: the configuration, the settings and the secrets, the
// bonding state, the engine with its relay client, the log upload, the destinations, the account,
// the controller and the broadcast graphics. The program and its tests build it the same way.
class AppServices {
public:
    struct Options {
        AppConfig::Sources config = AppConfig::defaultSources();
        Clock *clock = &Clock::system();
        UrlOpener opener;
        // The weather service the graphics look up places and alerts at.
        QUrl weatherBase = WeatherService::defaultBaseUrl();
        // The PC's serial ports, where GPS receivers are looked for; the system's when none.
        std::shared_ptr<const SerialPortAccess> serialPorts;
    };

    static inline const QString kTag = QStringLiteral("app");

    // Loads the configuration, opens the stores and builds every object; runs nothing yet.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<AppServices>> build(Options options);
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    // Once the root view is shown: the encoder choice in the background, the account's stored
    // session (then `accountStarted` is called, also when it failed), then the controller's start
    // (leftover processes, FFmpeg, devices, destinations, preview), then the graphics' (stored
    // style, logo, location). A missing FFmpeg ends as the controller's fatal error, not here.
    QCoro::Task<> init(std::function<void()> accountStarted);

    // As the program ends, once its window has closed: the settings written to their file, then
    // the last log upload when log upload is on, which waits a few seconds at most.
    QCoro::Task<> finish();

    // The first-run welcome is due, as the settings were when the program started.
    [[nodiscard]] bool welcomeDue() const { return _welcomeDue; }

    [[nodiscard]] Clock &clock() const { return _clock; }
    // What shows pages in the user's browser.
    [[nodiscard]] const UrlOpener &opener() const { return _options.opener; }
    [[nodiscard]] SettingsStore &settings() const { return *_settings; }
    [[nodiscard]] SecureStore &secure() const { return *_secure; }
    // The program's one bonding state, shared by the engine, the controller and the screens.
    [[nodiscard]] Bonding &bonding() const { return *_bonding; }
    [[nodiscard]] RelayEngine &engine() const { return *_engine; }
    [[nodiscard]] YouTubeConnector &youTube() const { return *_youTube; }
    [[nodiscard]] FacebookConnector &facebook() const { return *_facebook; }
    [[nodiscard]] AppController &controller() const { return *_controller; }
    // The user's account; none when the configuration doesn't set accounts up.
    [[nodiscard]] WindowsAccount *account() const { return _account.get(); }
    [[nodiscard]] OverlayController &overlay() const { return *_overlay; }
    [[nodiscard]] EncoderProbe &encoders() const { return *_encoders; }
    // The engine's relay client and the log upload's own one; none when not configured.
    [[nodiscard]] HttpRelayApi *engineRelay() const { return _engineRelay.get(); }
    [[nodiscard]] HttpRelayApi *logRelay() const { return _logRelay.get(); }
    [[nodiscard]] LogUploader *logUploader() const { return _logUploader.get(); }
    // What the engine makes bonded upload addresses with; empty without bonding.
    [[nodiscard]] const RelayEngine::BondedUrlMaker &bondedUrl() const { return _bondedUrl; }
    // The watch of the PC's links; none without bonding.
    [[nodiscard]] PcNetworkWatch *networkWatch() const { return _networkWatch.get(); }

private:
    explicit AppServices(Options options);

    void _engineForPlatform();
    void _startLogUpload();

    Options _options;
    Clock &_clock;
    std::unique_ptr<SettingsStore> _settings;
    bool _welcomeDue = false;
    std::unique_ptr<SecureStore> _secure;
    // Made first and destroyed last: the engine, the controller and the network watch hold it.
    std::unique_ptr<Bonding> _bonding;
    std::unique_ptr<PcNetworkWatch> _networkWatch;
    std::unique_ptr<HttpRelayApi> _engineRelay;
    RelayEngine::BondedUrlMaker _bondedUrl;
    std::unique_ptr<PreviewFeed> _feed;
    std::unique_ptr<MicMeter> _meter;
    std::unique_ptr<EncoderProbe> _encoders;
    // Held by the engine; its D-Bus objects go with the services, before the application object.
    std::unique_ptr<KeepAwake> _keepAwake;
    std::unique_ptr<RelayEngine> _engine;
    std::unique_ptr<HttpRelayApi> _logRelay;
    std::unique_ptr<LogUploader> _logUploader;
    // Built-in destinations: made before the controller that holds them, destroyed after it.
    std::unique_ptr<YouTubeConnector> _youTube;
    std::unique_ptr<FacebookConnector> _facebook;
    std::unique_ptr<TwitchConnector> _twitch;
    std::unique_ptr<AppController> _controller;
    std::unique_ptr<WindowsAccount> _account;
    // The broadcast graphics and their position source.
    std::unique_ptr<SerialGps> _gps;
    std::unique_ptr<PcLocationFeed> _locationFeed;
    std::unique_ptr<OverlayController> _overlay;
};

} // namespace beamup
