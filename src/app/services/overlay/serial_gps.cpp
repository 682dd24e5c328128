/*
 * Finds and reads GPS receivers on serial ports, keeping every blocking port call on a short-lived
 * worker thread. find and ports each run one job, and the awaiting coroutine resumes through
 * WorkerEnd after the job has written its shared result. watch starts a thread that runs _readLoop
 * until its stop flag is set. Reports reach the main side as calls queued on the worker's thread
 * object, so they arrive in order.
 */
#include "services/overlay/serial_gps.h"

#include "core/next_signal.h"
#include "services/overlay/nmea.h"

#include <QPointer>
#include <QThread>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace beamup {

namespace {

// What one probe of a port at one baud rate heard.
enum class Heard { gps, noise, nothing };

// Listens to an open port for up to the probe time: a valid sentence from a satellite talker
// ends it at once.
Heard listen(const SerialPortAccess &access, SerialLink &link)
{
    const auto deadline = access.elapsed() + SerialGps::kProbe;
    SerialGps::_Lines lines;
    bool seen = false;
    while (access.elapsed() < deadline) {
        const std::optional<QByteArray> bytes = link.read();
        // A read giving none ends the probe at once as nothing heard, whatever came before.
        if (!bytes)
            return Heard::nothing;
        // Any bytes at all, even ones that never form a satellite sentence, make the outcome noise
        // rather than nothing.
        seen = seen || !bytes->isEmpty();
        for (const QString &line : lines.add(*bytes)) {
            if (Nmea::isGps(line))
                return Heard::gps;
        }
    }
    return seen ? Heard::noise : Heard::nothing;
}

// Waits `duration`, or less when a stop is asked for.
void pause(const SerialPortAccess &access, const std::atomic_bool &stop, std::chrono::milliseconds duration)
{
    const auto until = access.elapsed() + duration;
    while (!stop) {
        const auto left = until - access.elapsed();
        if (left <= 0ms)
            return;
        // Naps in slices of at most kStopCheck, so a stop is noticed within that time.
        access.nap(std::min(left, SerialGps::kStopCheck));
    }
}

// Tells the main side that a worker's job is over, after its last report. Reports travel as
// calls queued on the worker's thread object, which lives on the main side and is deleted only
// after the worker ends, so they arrive in order and after the worker let go of its port.
class WorkerEnd : public QObject {
    Q_OBJECT

public:
    bool hasEnded = false;

    // Run on the worker thread as its last step.
    static void tell(QPointer<WorkerEnd> end)
    {
        // QThread::currentThread() here is the worker's QThread object, which lives on the main
        // side, so the lambda runs there after every report queued earlier.
        QMetaObject::invokeMethod(
            QThread::currentThread(),
            [end] {
                if (!end)
                    return;
                // hasEnded is set before the signal, so a wait() begun after the end returns at
                // once instead of waiting forever.
                end->hasEnded = true;
                emit end->ended();
            },
            Qt::QueuedConnection);
    }

    QCoro::Task<> wait()
    {
        if (!hasEnded)
            co_await nextSignal(this, &WorkerEnd::ended);
    }

signals:
    void ended();
};

// Runs `job` on a new thread named `name`, which deletes itself once it has finished.
void runOnWorker(const QString &name, std::function<void()> job)
{
    QThread *thread = QThread::create(std::move(job));
    thread->setObjectName(name);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// The watch of one port.
class SerialGpsWatch final : public GpsWatch {
public:
    SerialGpsWatch(std::shared_ptr<const SerialPortAccess> access, const QString &port)
        : _stopFlag(std::make_shared<std::atomic_bool>(false))
    {
        // The access and the stop flag are shared with the worker; self and end become null if the
        // watch is destroyed first.
        runOnWorker(u"gps "_s + port, [access = std::move(access), port, stop = _stopFlag, self = QPointer(this),
                                       end = QPointer(&_end)] {
            SerialGps::_readLoop(*access, port, *stop, [self](const GpsEvent &event) {
                QMetaObject::invokeMethod(
                    QThread::currentThread(),
                    [self, event] {
                        if (self)
                            emit self->event(event);
                    },
                    Qt::QueuedConnection);
            });
            WorkerEnd::tell(end);
        });
    }

    // Destruction only asks the loop to stop and does not wait; stop() also waits until the worker
    // has ended, so the port is let go.
    ~SerialGpsWatch() override { *_stopFlag = true; }

    QCoro::Task<> stop() override
    {
        *_stopFlag = true;
        co_await _end.wait();
    }

private:
    std::shared_ptr<std::atomic_bool> _stopFlag;
    WorkerEnd _end;
};

} // namespace

QStringList SerialGps::_Lines::add(const QByteArray &bytes)
{
    QStringList complete;
    for (const char byte : bytes) {
        // Either CR or LF ends a line, and empty lines are skipped, so CR LF gives one line and no
        // blank one.
        if (byte == '\r' || byte == '\n') {
            if (!_line.isEmpty())
                complete.append(std::exchange(_line, QString()));
        } else if (_line.size() < kMaxLine) {
            _line.append(QChar(static_cast<uchar>(byte)));
        }
    }
    return complete;
}

SerialGps::SerialGps(std::shared_ptr<const SerialPortAccess> access)
    : _access(std::move(access))
{
}

QCoro::Task<QList<SerialPortInfo>> SerialGps::ports() const
{
    // The result sits in shared storage because the worker writes it; the coroutine copies it out
    // after the worker ends.
    auto result = std::make_shared<QList<SerialPortInfo>>();
    WorkerEnd end;
    runOnWorker(u"serial ports"_s, [access = _access, result, done = QPointer(&end)] {
        *result = _sortedPorts(*access);
        WorkerEnd::tell(done);
    });
    co_await end.wait();
    co_return QList<SerialPortInfo>(*result);
}

QList<SerialPortInfo> SerialGps::_sortedPorts(const SerialPortAccess &access)
{
    QList<SerialPortInfo> ports = access.list();
    // Sorted by the number in the name, then by name, so COM3 comes before COM10, which plain text
    // order would reverse.
    std::ranges::sort(ports, [](const SerialPortInfo &a, const SerialPortInfo &b) {
        const qint64 left = _number(a.port);
        const qint64 right = _number(b.port);
        return left != right ? left < right : a.port < b.port;
    });
    return ports;
}

qint64 SerialGps::_number(const QString &port)
{
    // All digits in the name are joined: "COM12" gives 12; no digits, or too many for qint64, give
    // 0.
    QString digits;
    for (const QChar c : port) {
        if (c.isDigit())
            digits.append(c);
    }
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    return ok ? number : 0;
}

QCoro::Task<GpsSearch> SerialGps::find() const
{
    auto result = std::make_shared<GpsSearch>();
    WorkerEnd end;
    runOnWorker(u"gps search"_s, [access = _access, result, done = QPointer(&end)] {
        QStringList candidates;
        for (const SerialPortInfo &info : _sortedPorts(*access)) {
            if (!info.isBluetooth())
                candidates.append(info.port);
        }
        *result = _findSync(*access, candidates);
        WorkerEnd::tell(done);
    });
    co_await end.wait();
    co_return GpsSearch(*result);
}

std::unique_ptr<GpsWatch> SerialGps::watch(const QString &port) const
{
    return std::make_unique<SerialGpsWatch>(_access, port);
}

GpsSearch SerialGps::_findSync(const SerialPortAccess &access, const QStringList &candidates)
{
    GpsSearch search;
    for (const QString &port : candidates) {
        for (const int baud : kBaudRates) {
            SerialOpening opening = access.open(port, baud);
            // busy and noAccess are recorded at most once per port, since any failure to open
            // skips that port's remaining baud rates.
            if (opening.outcome == SerialOpening::Outcome::busy)
                search.busy.append(port);
            if (opening.outcome == SerialOpening::Outcome::noAccess)
                search.noAccess.append(port);
            if (opening.outcome != SerialOpening::Outcome::opened)
                break;
            const Heard heard = listen(access, *opening.link);
            // The link is released before the next open, because the same port is opened again at
            // another rate.
            opening.link.reset();
            if (heard == Heard::gps) {
                search.port = port;
                return search;
            }
            // Silence at one rate means no receiver, so the other rates are skipped; noise moves
            // on to the next rate.
            if (heard == Heard::nothing)
                break;
        }
    }
    return search;
}

void SerialGps::_readLoop(const SerialPortAccess &access, const QString &port, const std::atomic_bool &stop,
                          const std::function<void(const GpsEvent &)> &say)
{
    // Every fix is told; any other status only when it differs from the last one told.
    std::optional<size_t> lastKind;
    // Statuses are compared by variant index: searching twice in a row is told once, but searching
    // after a fix is told again.
    const auto tell = [&](const GpsEvent &event) {
        if (!std::holds_alternative<GpsFixed>(event) && lastKind == event.index())
            return;
        lastKind = event.index();
        say(event);
    };

    size_t baudIndex = 0;
    while (!stop) {
        SerialOpening opening = access.open(port, kBaudRates[baudIndex]);
        switch (opening.outcome) {
        case SerialOpening::Outcome::opened:
            break;
        case SerialOpening::Outcome::busy:
            tell(GpsBusy{});
            break;
        case SerialOpening::Outcome::noAccess:
            tell(GpsNoAccess{});
            break;
        case SerialOpening::Outcome::failed:
            tell(GpsLost{});
            break;
        }
        // A failed open keeps the current baud rate and retries after kRetryPause.
        if (!opening.link) {
            pause(access, stop, kRetryPause);
            continue;
        }

        _Lines lines;
        auto lastValid = access.elapsed();
        bool heardAny = false;
        while (!stop) {
            // A read giving none ends this opening; the link is released and the port reopened
            // after kReopenPause unless stopped.
            const std::optional<QByteArray> bytes = opening.link->read();
            if (!bytes)
                break;
            for (const QString &line : lines.add(*bytes)) {
                if (!Nmea::isGps(line))
                    continue;
                // Any valid satellite sentence counts as hearing the receiver, even one that parse
                // rejects or one without a fix.
                lastValid = access.elapsed();
                heardAny = true;
                const std::optional<NmeaReading> reading = Nmea::parse(line);
                if (!reading)
                    continue;
                if (const auto *fix = std::get_if<NmeaFix>(&*reading))
                    tell(GpsFixed{fix->fix});
                else
                    tell(GpsSearching{});
            }
            // Checked after each read: kSilence without a valid sentence reports GpsLost and ends
            // this opening.
            if (access.elapsed() - lastValid > kSilence) {
                // Nothing valid since the port opened: try the next baud rate next time.
                if (!heardAny)
                    baudIndex = (baudIndex + 1) % kBaudRates.size();
                tell(GpsLost{});
                break;
            }
        }
        opening.link.reset();
        if (!stop)
            pause(access, stop, kReopenPause);
    }
}

} // namespace beamup

#include "serial_gps.moc"
