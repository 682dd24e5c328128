#pragma once

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

namespace beamup {
class Clock;
class OverlayController;
class OverlayView;
class PcLocationFeed;
class SerialGps;
class SettingsStore;
}

namespace beamup::test {

class CountingSerialPorts;
class FakeEngine;
class FakeLocationPlatform;

// The broadcast graphics as the graphics page sees them, over a scripted engine, the location
// service of the test and settings in a folder of their own. Place and alert look-ups go to a
// closed port on 127.0.0.1, so they fail at once.
class GraphicsRig : public QObject {
    Q_OBJECT

public:
    // A style given as stored fields; serial ports as "COM3" or "COM3=<device name>"; the saved
    // position source ("" for automatic).
    GraphicsRig(Clock &clock, const QVariantMap &style, const QStringList &ports, const QString &source,
                QObject *parent = nullptr);
    ~GraphicsRig() override;

    [[nodiscard]] OverlayView *view() const { return _view.get(); }
    // A position from the location service, when a watch is open.
    void move(double lat, double lon);
    // The style as stored.
    [[nodiscard]] QVariantMap stored() const;
    // How often the serial ports were listed.
    [[nodiscard]] int portListings() const;

private:
    QTemporaryDir _folder;
    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<FakeEngine> _engine;
    std::shared_ptr<FakeLocationPlatform> _platform;
    std::shared_ptr<CountingSerialPorts> _ports;
    std::unique_ptr<SerialGps> _gps;
    std::unique_ptr<PcLocationFeed> _feed;
    std::unique_ptr<OverlayController> _controller;
    std::unique_ptr<OverlayView> _view;
};

} // namespace beamup::test
