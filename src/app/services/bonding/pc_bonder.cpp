#include "services/bonding/pc_bonder.h"

#include "core/next_signal.h"
#include "services/bonding/srtla_sender.h"

#include <QHostAddress>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

namespace beamup {

namespace {

using namespace std::chrono_literals;

// The name of a lookup's failure: the resolver's error, or "NoIPv4Address" when it found the
// host without an IPv4 address.
QString failureName(const QHostInfo &info)
{
    switch (info.error()) {
    case QHostInfo::NoError:
        return QStringLiteral("NoIPv4Address");
    case QHostInfo::HostNotFound:
        return QStringLiteral("HostNotFound");
    case QHostInfo::UnknownError:
        break;
    }
    return QStringLiteral("UnknownError");
}

void systemResolve(const QString &host, QObject *context, std::function<void(QHostInfo)> done)
{
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo &info) { done(info); });
}

// The worker's side, on the "bonding" thread: resolves the relay, runs the sender, and once a
// second sends its verdict and its links. What it sends travels as copies.
class BondingWorker : public QObject {
    Q_OBJECT

public:
    BondingWorker(QString host, quint16 port, const PcBonder::Options &options)
        : _host(std::move(host)), _port(port), _networks(options.networks), _bind(options.bind),
          _resolve(options.resolve ? options.resolve : &systemResolve)
    {
        connect(&_tick, &QTimer::timeout, this, &BondingWorker::_everySecond);
    }

    // Resolves the relay and starts the sender; the ready reply follows once it listens.
    void run()
    {
        const QHostAddress literal(_host);
        if (literal.protocol() == QAbstractSocket::IPv4Protocol) {
            _startSender(literal);
            return;
        }
        _resolve(_host, this, [this](const QHostInfo &info) { _resolved(info); });
    }

    // The per-second step ends and the sender closes every socket.
    void stop()
    {
        _tick.stop();
        if (_sender && !_failed)
            _sender->stop();
    }

signals:
    void text(const QString &line);
    void notFound();
    void ready(int localPort);
    void second(const QVariantMap &stats);

private:
    void _resolved(const QHostInfo &info)
    {
        for (const QHostAddress &address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                _startSender(address);
                return;
            }
        }
        emit text(QStringLiteral("bonding: relay not found: ") + failureName(info));
        emit notFound();
        _end();
    }

    void _startSender(const QHostAddress &relay)
    {
        SrtlaSender::Options options;
        options.networks = _networks;
        options.bind = _bind;
        _sender = std::make_unique<SrtlaSender>([this](const QString &line) { emit text(line); }, _port, relay,
                                                std::move(options));
        QCoro::connect(_sender->start(), this, [this](const Result<quint16> &port) {
            if (!port) {
                // The handle hears nothing more and gives up when its wait runs out.
                _failed = true;
                emit text(QStringLiteral("bonding: could not start: ")
                          + port.error().detail.value_or(port.error().message));
                _end();
                return;
            }
            _tick.start(1s);
            emit ready(*port);
        });
    }

    void _everySecond()
    {
        // The verdict first: taking it expires the loss bookkeeping and steers, which the
        // statistics then show.
        const BondStats stats = _sender->pressure();
        const QVariantList links = _sender->linkStats();
        emit second({{QStringLiteral("backedUp"), stats.backedUp},
                     {QStringLiteral("lossPct"), stats.lossPct},
                     {QStringLiteral("links"), links}});
    }

    // The worker's event loop ends after the current event.
    static void _end() { QThread::currentThread()->quit(); }

    const QString _host;
    const quint16 _port;
    const NetworkLister _networks;
    const UdpSocket::Binder _bind;
    const PcBonder::Resolver _resolve;
    std::unique_ptr<SrtlaSender> _sender;
    bool _failed = false;
    QTimer _tick;
};

class ThreadBonder;

// The "bonding" thread. Everything of the worker is made and destroyed on it, so its sockets are
// closed before the thread ends; it ends when its event loop is told to quit.
class BondingThread final : public QThread {
    Q_OBJECT

public:
    BondingThread(QString host, quint16 port, PcBonder::Options options, ThreadBonder *handle)
        : _host(std::move(host)), _port(port), _options(std::move(options)), _handle(handle)
    {
        setObjectName(QStringLiteral("bonding"));
    }

protected:
    void run() override;

private:
    const QString _host;
    const quint16 _port;
    const PcBonder::Options _options;
    ThreadBonder *const _handle;
};

// The handle, on the thread that started the worker.
class ThreadBonder final : public PcBonder {
    Q_OBJECT

public:
    ThreadBonder(LogLine log, Clock &clock) : _log(std::move(log)), _clock(clock) {}

    // A handle still holding a worker (only when the program ends without stopping it) tells it to
    // stop and waits the moment it takes to close its sockets.
    ~ThreadBonder() override
    {
        if (_thread && _thread->isRunning()) {
            _thread->quit();
            _thread->wait();
        }
    }

    // Starts the worker and waits for its ready reply; true once it listens. When it doesn't, the
    // worker has ended before this completes.
    QCoro::Task<bool> begin(QString host, quint16 port, Options options)
    {
        const std::chrono::milliseconds wait = options.startWait;
        _thread = std::make_unique<BondingThread>(std::move(host), port, std::move(options), this);
        connect(_thread.get(), &QThread::finished, this, &ThreadBonder::_threadFinished);
        _thread->start();
        if (!_thread->isRunning() && !_thread->isFinished()) {
            _log(QStringLiteral("bonding: could not start: the thread could not be made"));
            co_return false;
        }

        std::unique_ptr<ClockTimer> timeout(_clock.createTimer(nullptr));
        connect(timeout.get(), &ClockTimer::timeout, this, [this] { _settle(0); });
        timeout->start(wait, false);
        if (!_settled) {
            const QPointer<ThreadBonder> self(this);
            co_await nextSignal(this, &ThreadBonder::startSettled);
            if (!self)
                co_return false;
        }
        if (_localPort == 0) {
            co_await _endWorker();
            co_return false;
        }
        _handed = true;
        co_return true;
    }

    [[nodiscard]] int localPort() const override { return _localPort; }
    [[nodiscard]] BondStats latest() const override { return _latest; }

    QCoro::Task<> stop() override
    {
        _closed = true;
        const QPointer<ThreadBonder> self(this);
        co_await _endWorker();
        if (!self || _linksClosed)
            co_return;
        _linksClosed = true;
        emit linksClosed();
    }

    // The worker's messages, in the order it sent them.
    void text(const QString &line) { _log(line); }
    void ready(int localPort) { _settle(localPort); }
    void notFound() { _settle(0); }
    void second(const QVariantMap &stats)
    {
        if (!_handed || _closed)
            return;
        const QVariant backedUp = stats.value(QStringLiteral("backedUp"));
        _latest = {.backedUp = backedUp.typeId() == QMetaType::Bool && backedUp.toBool(),
                   .lossPct = stats.value(QStringLiteral("lossPct")).toInt()};
        QVariantList perLink;
        for (const QVariant &link : stats.value(QStringLiteral("links")).toList())
            perLink.append(link.toMap());
        emit links(perLink);
    }

signals:
    void startSettled();
    void workerEnded();

private:
    // The start's outcome: the worker's port, or 0 for none; only the first counts.
    void _settle(int localPort)
    {
        if (_settled)
            return;
        _settled = true;
        _localPort = localPort;
        emit startSettled();
    }

    void _threadFinished()
    {
        _workerEnded = true;
        emit workerEnded();
    }

    // Tells the worker's event loop to quit and waits until the thread has ended.
    QCoro::Task<> _endWorker()
    {
        _thread->quit();
        if (!_workerEnded) {
            const QPointer<ThreadBonder> self(this);
            co_await nextSignal(this, &ThreadBonder::workerEnded);
            if (!self)
                co_return;
        }
        // It has done all its work; this only lets the system's thread go.
        _thread->wait();
    }

    const LogLine _log;
    Clock &_clock;
    std::unique_ptr<BondingThread> _thread;
    bool _settled = false;
    int _localPort = 0;
    // `start` has given the handle out: per-second records count from now on.
    bool _handed = false;
    // `stop` was called: per-second records count no more.
    bool _closed = false;
    bool _linksClosed = false;
    bool _workerEnded = false;
    BondStats _latest;
};

void BondingThread::run()
{
    BondingWorker worker(_host, _port, _options);
    connect(&worker, &BondingWorker::text, _handle, &ThreadBonder::text);
    connect(&worker, &BondingWorker::notFound, _handle, &ThreadBonder::notFound);
    connect(&worker, &BondingWorker::ready, _handle, &ThreadBonder::ready);
    connect(&worker, &BondingWorker::second, _handle, &ThreadBonder::second);
    worker.run();
    exec();
    worker.stop();
}

QCoro::Task<std::unique_ptr<PcBonder>> startWorker(QString host, int port, PcBonder::LogLine log,
                                                   PcBonder::Options options)
{
    if (port <= 0 || port > 0xFFFF) {
        log(QStringLiteral("bonding: could not start: no relay port"));
        co_return std::unique_ptr<PcBonder>();
    }
    auto bonder = std::make_unique<ThreadBonder>(std::move(log), *options.clock);
    const bool started = co_await bonder->begin(std::move(host), quint16(port), std::move(options));
    if (!started)
        co_return std::unique_ptr<PcBonder>();
    co_return std::unique_ptr<PcBonder>(std::move(bonder));
}

} // namespace

QCoro::Task<std::unique_ptr<PcBonder>> PcBonder::start(QString host, int port, LogLine log)
{
    return startWorker(std::move(host), port, std::move(log), Options{});
}

PcBonder::Starter PcBonder::starter(Options options)
{
    return [options = std::move(options)](QString host, int port, LogLine log) {
        return startWorker(std::move(host), port, std::move(log), options);
    };
}

} // namespace beamup

#include "pc_bonder.moc"
