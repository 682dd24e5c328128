#include "services/ffmpeg/process_waits.h"

#include "core/next_signal.h"

namespace beamup {

namespace {

// Signals once when the process leaves the state it is in, or is deleted.
class StateWatch : public QObject {
    Q_OBJECT

public:
    explicit StateWatch(QProcess *process)
    {
        connect(process, &QProcess::stateChanged, this, &StateWatch::changed);
        connect(process, &QObject::destroyed, this, &StateWatch::changed);
    }

signals:
    void changed();
};

} // namespace

QCoro::Task<bool> startProcess(QPointer<QProcess> process)
{
    StateWatch watch(process);
    process->start();
    // Leaves "starting" for "running", or for "not running" when it could not start.
    if (process->state() == QProcess::Starting)
        co_await nextSignal(&watch, &StateWatch::changed);
    co_return process && process->state() == QProcess::Running;
}

QCoro::Task<bool> exitWithin(QPointer<QProcess> process, Clock &clock, std::chrono::milliseconds limit)
{
    if (!process || process->state() == QProcess::NotRunning)
        co_return true;
    QObject scope;
    ClockTimer *timer = clock.createTimer(&scope);
    QObject::connect(process, &QProcess::finished, timer, &ClockTimer::timeout);
    QObject::connect(process, &QObject::destroyed, timer, &ClockTimer::timeout);
    timer->start(limit, false);
    co_await nextSignal(timer, &ClockTimer::timeout);
    co_return !process || process->state() == QProcess::NotRunning;
}

} // namespace beamup

#include "process_waits.moc"
