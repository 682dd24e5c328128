#pragma once

#include "core/clock.h"
#include "models/capture_device.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QProcess;

namespace beamup {

// The level meter of the chosen microphone outside a broadcast: a small FFmpeg process measures
// the RMS level of every block of 4410 samples (about ten a second) and prints it; each level, in
// dB, goes to the listener, and none when the meter stops.
class MicMeter : public QObject {
    Q_OBJECT

public:
    // Receives a level in dB, or none when the meter has stopped.
    using Listener = std::function<void(std::optional<double>)>;

    // The line the meter and the broadcast encoder print for each level.
    static constexpr QStringView kLevelKey = u"lavfi.astats.Overall.RMS_level=";
    // The level of silence, in dB.
    static constexpr double kSilenceDb = -100.0;
    // How long the process gets to quit after "q", and again after it was killed.
    static constexpr std::chrono::milliseconds kQuitGrace{2000};

    explicit MicMeter(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~MicMeter() override;

    // Meters `mic` (none switches the meter off) and reports to `listener` from now on. Metering
    // the microphone already metered only replaces the listener.
    QCoro::Task<> listen(std::optional<CaptureDevice> mic, Listener listener);
    // Ends the meter: "q", then a forced kill when the process has not quit after 2 s.
    QCoro::Task<> stop();

    // FFmpeg's arguments for metering a microphone of the PC.
    [[nodiscard]] static QStringList args(const CaptureDevice &mic);
    // A level as FFmpeg prints it: "-inf", "-nan" and "nan" are silence; none when it is not a
    // finite number.
    [[nodiscard]] static std::optional<double> parseDb(QStringView text);
    // The 0..1 scale the screens draw: -60 dB and below read 0, 0 dB and above read 1.
    [[nodiscard]] static double levelFromDb(double dB);
    // The process-id file of the meter process.
    [[nodiscard]] static QString pidFile();

private:
    // Handles one line of the process's standard output.
    void _onLine(QStringView line);
    void _onExit(QProcess *process, int exitCode);
    // Takes the process out of the meter and forgets the device; gives the process for `_end`.
    QPointer<QProcess> _halt();
    // Tells `process` to quit, kills it when it does not, and tells the listener the meter stopped.
    QCoro::Task<> _end(QPointer<QProcess> process);

    Clock &_clock;
    QPointer<QProcess> _process;
    std::optional<CaptureDevice> _device;
    Listener _listener;
    // Raised by every start and stop; a start overtaken by a later one gives up.
    quint64 _generation = 0;
};

} // namespace beamup
