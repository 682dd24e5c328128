#pragma once

#include "platform/serial_port_access.h"
#include "services/overlay/location_feed.h"
#include "services/overlay/serial_gps.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace beamup {

class SettingsStore;

// The position source of the broadcast graphics: a GPS receiver on a serial port, which knows
// speed and course, or the system's location service. The user's choice is the setting
// "overlay.gps": absent for automatic (a receiver when the search finds one, else the location
// service), "windows" for the location service, anything else for the name of a port.
class PcLocationFeed : public QObject, public LocationFeed {
    Q_OBJECT

public:
    // The serial receivers, as `SerialGps` offers them.
    struct Receivers {
        std::function<QCoro::Task<GpsSearch>()> find;
        std::function<std::unique_ptr<GpsWatch>(const QString &port)> watch;
        // The ports, sorted by number, listed away from the caller's thread.
        std::function<QCoro::Task<QList<SerialPortInfo>>()> ports;

        // The three operations of `gps`, which must outlive the feed.
        [[nodiscard]] static Receivers of(const SerialGps &gps);
    };

    static inline const QString kLocationService = QStringLiteral("windows");

    PcLocationFeed(SettingsStore &settings, std::unique_ptr<LocationFeed> device, Receivers receivers,
                   QObject *parent = nullptr);
    ~PcLocationFeed() override;

    // The stored choice; none for automatic.
    [[nodiscard]] std::optional<QString> source() const;
    // Stores the choice; none removes the setting (automatic). A start under way when it
    // changes begins again with the new choice.
    QCoro::Task<> setSource(std::optional<QString> source);
    // The serial ports as last listed, sorted by number; none before the first listing.
    [[nodiscard]] const QList<SerialPortInfo> &ports() const { return _ports; }
    // Lists the serial ports again, away from this thread; `portsChanged` when they differ.
    QCoro::Task<> refreshPorts();

    // Chooses the source by the setting. Waits first until receivers of streams already
    // cancelled have closed their ports, so the search never finds this app's own port busy.
    [[nodiscard]] QCoro::Task<std::optional<LocationProblem>> ensureReady() override;
    // Positions from the chosen source; receiver trouble comes as problems on the same stream.
    [[nodiscard]] std::unique_ptr<PositionStream> watch() override;

    // The port of the receiver the last `ensureReady` chose; none for the location service.
    [[nodiscard]] std::optional<QString> port() const { return _port; }
    // After an automatic search that found no receiver: which ports it could not look at, and
    // what to do about it; else none.
    [[nodiscard]] std::optional<QString> busyNote() const { return _busyNote; }

signals:
    void portsChanged();

private:
    class _SerialStream;

    struct Choice {
        std::optional<QString> port;
        std::optional<QString> busyNote;
        std::optional<LocationProblem> problem;
    };
    // One choice by the setting as it stands.
    [[nodiscard]] QCoro::Task<Choice> _choose();
    [[nodiscard]] QCoro::Task<Choice> _search();
    // Ends the reading of a receiver whose stream ended, and tracks it until its port is closed.
    QCoro::Task<> _retire(std::shared_ptr<GpsWatch> watch);

    SettingsStore &_settings;
    std::unique_ptr<LocationFeed> _device;
    Receivers _receivers;
    std::optional<QString> _port;
    std::optional<QString> _busyNote;
    // Receivers whose streams were ended and whose ports may still be open.
    QList<std::shared_ptr<GpsWatch>> _closing;
    QList<SerialPortInfo> _ports;
    bool _listingPorts = false;
    // Counts changes of the setting, and starts: a start uses its outcome only while both hold.
    quint64 _choiceGeneration = 0;
    quint64 _readyGeneration = 0;
};

} // namespace beamup
