#pragma once

#include "real_engine.h"
#include "rtmp_ingest_peer.h"

#include <QList>
#include <QString>

#include <memory>

namespace beamup {
class AppController;
class PlatformConnector;
class RelayEngine;
class SecureStore;
class SettingsStore;
} // namespace beamup

namespace beamup::test {

// The application's controller over the real engine, for a service's broadcast from sign-in to
// the end: real FFmpeg behind the relay engine as start-up puts it (no relay, no bonding), a local
// RTMP ingest standing in for the service's, and the stores in the engine's folders. The
// destinations are the test's and must outlive the controller; opening a page in the browser
// succeeds without opening anything.
class ControllerRig {
public:
    ControllerRig();
    ~ControllerRig();
    ControllerRig(const ControllerRig &) = delete;
    ControllerRig &operator=(const ControllerRig &) = delete;

    // Starts the ingest and opens the stores; false (with a warning) when either fails.
    [[nodiscard]] bool start();

    [[nodiscard]] RtmpIngestPeer &ingest() { return _ingest; }
    [[nodiscard]] SecureStore &secure() const { return *_secure; }

    // Builds the controller over these destinations and starts it up; false when it can't go on.
    [[nodiscard]] bool build(QList<PlatformConnector *> connectors);
    [[nodiscard]] AppController &controller() const { return *_controller; }
    // Readies a broadcast of the test picture with silence under this title, not recorded.
    void prepare(const QString &title);

    // Ends the broadcast under way, if any, and then the controller, so that the destinations
    // can go.
    void finish();

private:
    std::unique_ptr<RealEngine> _real;
    RtmpIngestPeer _ingest;
    std::unique_ptr<RelayEngine> _engine;
    std::unique_ptr<SecureStore> _secure;
    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<AppController> _controller;
};

} // namespace beamup::test
