// The cost of the bonding sender: its own thread's CPU per Mbit/s, the packets it moves a
// second and the delay it adds, spreading a stream over two loopback links (127.0.0.2 and
// 127.0.0.3) to the SRTLA receiver stand-in of the tests.
//
// 1. SRT-shaped datagrams from a generator at the given rate, each stamped with the time it left,
//    to a listener that acknowledges them: delivery latency through the sender and the receiver,
//    beside the same datagrams sent straight to the listener.
// 2. Real SRT: a 20 Mbit/s clip replayed by FFmpeg through the sender to srt-live-transmit,
//    beside the same replay sent straight to srt-live-transmit.
//
// The bonding thread's aim: under 0.05 of a core at 20 Mbit/s, for each bonded path.
//
// Usage: bench_srtla [seconds per measurement, default 10] [Mbit/s, default 20]
//        bench_srtla --smoke (2 s per measurement at 20 Mbit/s, a 2 s clip)

#include "services/bonding/srtla_packet.h"
#include "services/bonding/srtla_sender.h"
#include "bench_verdict.h"
#include "srt_receiver_peer.h"
#include "srtla_receiver_peer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

using namespace beamup;
using namespace beamup::bench;
using namespace beamup::test;

namespace {

constexpr int kDatagram = 1332;
// The bonding thread's share of a core at most, at 20 Mbit/s; at other rates in proportion.
constexpr double kCoreAimAt20 = 0.05;
const QString kPassphrase = QStringLiteral("bench-passphrase-0123");

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double threadCpu()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Done>
bool runUntil(Done done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

QByteArray be32(quint32 value) { const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4); }

QByteArray handshake(quint32 type) { return QByteArray::fromHex("8000") + QByteArray(34, '\0') + be32(type) + QByteArray(24, '\0'); }

// The sender in a thread of its own named "bonding", as the bonding worker runs it, taking its
// verdict and statistics once a second.
class BondingThread {
public:
    explicit BondingThread(quint16 relayPort)
    {
        _thread.setObjectName(QStringLiteral("bonding"));
        _thread.start();
        _context = new QObject;
        _context->moveToThread(&_thread);
        QSemaphore ready;
        QMetaObject::invokeMethod(_context, [this, relayPort, &ready] {
            SrtlaSender::Options options;
            const QList<PcNetwork> networks{{QStringLiteral("Wi-Fi"), QHostAddress(QStringLiteral("127.0.0.2")), false, QStringLiteral("lo")},
                                            {QStringLiteral("Phone (USB)"), QHostAddress(QStringLiteral("127.0.0.3")), true, QStringLiteral("lo")}};
            options.networks = [networks]() -> QCoro::Task<Result<QList<PcNetwork>>> { co_return QList<PcNetwork>(networks); };
            _sender = new SrtlaSender([](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); }, relayPort,
                                      QHostAddress(QHostAddress::LocalHost), std::move(options), _context);
            auto *second = new QTimer(_context);
            QObject::connect(second, &QTimer::timeout, _context, [this] {
                (void)_sender->pressure();
                (void)_sender->linkStats();
            });
            second->start(1000);
            QCoro::connect(_sender->start(), _context, [this, &ready](const Result<quint16> &port) {
                _port = port.value_or(0);
                ready.release();
            });
        });
        ready.acquire();
    }

    ~BondingThread()
    {
        QMetaObject::invokeMethod(_context, [this] {
            _sender->stop();
            delete _context;
        }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }

    [[nodiscard]] quint16 port() const { return _port; }
    [[nodiscard]] double cpu()
    {
        double seconds = 0;
        QMetaObject::invokeMethod(_context, [&seconds] { seconds = threadCpu(); }, Qt::BlockingQueuedConnection);
        return seconds;
    }
    [[nodiscard]] bool connected()
    {
        bool connected = false;
        QMetaObject::invokeMethod(_context, [&] { connected = _sender->isConnected(); }, Qt::BlockingQueuedConnection);
        return connected;
    }

private:
    QThread _thread;
    QObject *_context = nullptr;
    SrtlaSender *_sender = nullptr;
    quint16 _port = 0;
};

// A listener that answers the first handshake with a conclusion, acknowledges every 10 ms and
// takes the delay of every stamped datagram.
class StampListener {
public:
    StampListener()
    {
        _socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
        _socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(8 * 1024 * 1024));
        QObject::connect(&_socket, &QUdpSocket::readyRead, [this] { _read(); });
        QObject::connect(&_ack, &QTimer::timeout, [this] {
            if (_peerPort)
                _socket.writeDatagram(QByteArray::fromHex("80020000") + QByteArray(12, '\0') + be32(quint32(_highest + 1))
                                          + QByteArray(24, '\0'),
                                      _peer, _peerPort);
        });
        _ack.start(10);
    }

    [[nodiscard]] quint16 port() const { return _socket.localPort(); }
    [[nodiscard]] qint64 received() const { return qint64(_delaysUs.size()); }
    void reset()
    {
        _delaysUs.clear();
        _highest = -1;
    }
    [[nodiscard]] double percentile(double p)
    {
        if (_delaysUs.empty())
            return 0;
        std::ranges::sort(_delaysUs);
        return _delaysUs[std::min(_delaysUs.size() - 1, size_t(p * double(_delaysUs.size())))] / 1000.0;
    }

private:
    void _read()
    {
        while (_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = _socket.receiveDatagram();
            const QByteArray packet = datagram.data();
            _peer = datagram.senderAddress();
            _peerPort = quint16(datagram.senderPort());
            if (SrtlaPacket::isInduction(packet)) {
                _socket.writeDatagram(handshake(0xFFFFFFFF), _peer, _peerPort);
                continue;
            }
            const qint32 seq = SrtlaPacket::sequenceOf(packet);
            if (seq < 0 || packet.size() < 16)
                continue;
            qint64 stamp = 0;
            std::memcpy(&stamp, packet.constData() + 8, sizeof stamp);
            _delaysUs.push_back(double(steadyNs() - stamp) / 1000.0);
            _highest = std::max(_highest, seq);
        }
    }

    QUdpSocket _socket;
    QTimer _ack;
    QHostAddress _peer;
    quint16 _peerPort = 0;
    qint32 _highest = -1;
    std::vector<double> _delaysUs;
};

// Sends SRT-shaped datagrams at a steady rate, each with its sequence number and the time it left.
class Generator {
public:
    explicit Generator(quint16 to)
        : _to(to)
    {
        _socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
        _socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, QVariant(8 * 1024 * 1024));
        // Answers (the conclusion, ACKs) are read and dropped.
        QObject::connect(&_socket, &QUdpSocket::readyRead, [this] {
            while (_socket.hasPendingDatagrams())
                (void)_socket.receiveDatagram();
        });
    }

    void handshake() { _socket.writeDatagram(::handshake(1), QHostAddress(QHostAddress::LocalHost), _to); }

    // Sends for about `seconds` at `mbps`; gives the datagrams sent and the seconds it took.
    std::pair<qint64, double> run(int seconds, double mbps)
    {
        const double perSecond = mbps * 1e6 / 8 / kDatagram;
        QByteArray packet(kDatagram, 'p');
        qint64 sent = 0;
        QElapsedTimer clock;
        clock.start();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 due = qint64(double(clock.nsecsElapsed()) / 1e9 * perSecond);
            for (; sent < due; ++sent) {
                const quint32 seq = quint32(_seq++) & 0x7FFFFFFF;
                std::memcpy(packet.data(), be32(seq).constData(), 4);
                const qint64 stamp = steadyNs();
                std::memcpy(packet.data() + 8, &stamp, sizeof stamp);
                _socket.writeDatagram(packet, QHostAddress(QHostAddress::LocalHost), _to);
            }
        });
        tick.start(1);
        runFor(seconds * 1000);
        tick.stop();
        return {sent, double(clock.nsecsElapsed()) / 1e9};
    }

private:
    QUdpSocket _socket;
    quint16 _to;
    qint64 _seq = 0;
};

struct Row {
    QString what;
    double mbps = 0;
    double packetsPerSecond = 0;
    double delivered = 0;
    double cpu = -1;
    // Delivery latency, measured for the generator's datagrams alone.
    bool latency = false;
    double p50 = 0, p99 = 0, max = 0;
};

// Prints the rows, each bonded one with its aim, and tells `verdict` their figures and aims.
void printRows(const QList<Row> &rows, double mbps, BenchVerdict &verdict)
{
    const double aim = kCoreAimAt20 * mbps / 20;
    std::printf("%-34s %8s %10s %10s %10s %12s %9s %9s %9s  %s\n", "path", "Mbit/s", "packets/s", "delivered", "core",
                "core/Mbit/s", "p50 ms", "p99 ms", "max ms", "aim");
    for (const Row &row : rows) {
        verdict.figure(row.what + QStringLiteral(": Mbit/s"), row.mbps);
        verdict.figure(row.what + QStringLiteral(": packets/s"), row.packetsPerSecond);
        verdict.figure(row.what + QStringLiteral(": delivered"), row.delivered);
        std::printf("%-34s %8.1f %10.0f %9.2f%% ", qPrintable(row.what), row.mbps, row.packetsPerSecond, row.delivered * 100);
        if (row.cpu >= 0)
            std::printf("%10.4f %12.5f ", verdict.figure(row.what + QStringLiteral(": core"), row.cpu),
                        row.cpu / std::max(row.mbps, 0.001));
        else
            std::printf("%10s %12s ", "-", "-");
        if (row.latency)
            std::printf("%9.3f %9.3f %9.3f", verdict.figure(row.what + QStringLiteral(": p50"), row.p50), row.p99, row.max);
        else
            std::printf("%9s %9s %9s", "-", "-", "-");
        if (row.cpu >= 0)
            std::printf("  core under %.3f: %s\n", aim,
                        verdict.atMost(row.what + QStringLiteral(": core"), row.cpu, aim) ? "reached" : "NOT reached");
        else
            std::printf("\n");
    }
}

Row generated(int seconds, double mbps, bool bonded)
{
    StampListener listener;
    SrtlaReceiverPeer receiver;
    if (!receiver.start(listener.port()))
        qFatal("the SRTLA receiver did not start");
    std::unique_ptr<BondingThread> bonding;
    quint16 target = listener.port();
    if (bonded) {
        bonding = std::make_unique<BondingThread>(receiver.port());
        target = bonding->port();
    }
    Generator generator(target);
    if (bonded) {
        runUntil([&] {
            generator.handshake();
            runFor(100);
            return bonding->connected();
        }, 10000);
    }
    listener.reset();
    const double cpuBefore = bonded ? bonding->cpu() : 0;
    const auto [sent, took] = generator.run(seconds, mbps);
    runFor(500);
    const double cpu = bonded ? (bonding->cpu() - cpuBefore) / took : -1;
    Row row{bonded ? QStringLiteral("generator, bonded over 2 links") : QStringLiteral("generator, straight"),
            double(listener.received()) * kDatagram * 8 / 1e6 / took, double(sent) / took,
            sent ? double(listener.received()) / double(sent) : 0, cpu};
    row.latency = true;
    row.p50 = listener.percentile(0.5);
    row.p99 = listener.percentile(0.99);
    row.max = listener.percentile(1.0);
    return row;
}

// A clip of `seconds` at `mbps` made once, replayed as it would be broadcast.
QString makeClip(const QTemporaryDir &dir, double mbps, int seconds)
{
    const QString clip = dir.filePath(QStringLiteral("clip.ts"));
    const QString rate = QStringLiteral("%1k").arg(int(mbps * 1000 * 0.95));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-f", "lavfi",
                  "-i", "sine", "-t", QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-b:v", rate,
                  "-maxrate", rate, "-bufsize", rate, "-x264-params", "nal-hrd=cbr", "-c:a", "aac", "-b:a", "128k", "-f",
                  "mpegts", clip});
    ffmpeg.waitForFinished(120000);
    return clip;
}

Row replayed(const QString &clip, int seconds, bool bonded)
{
    SrtReceiverPeer srt;
    if (!srt.start(kPassphrase, 1000))
        qFatal("srt-live-transmit did not start");
    SrtlaReceiverPeer receiver;
    if (!receiver.start(srt.port()))
        qFatal("the SRTLA receiver did not start");
    std::unique_ptr<BondingThread> bonding;
    const quint16 target = bonded ? (bonding = std::make_unique<BondingThread>(receiver.port()))->port() : srt.port();
    const QString url = QStringLiteral("srt://127.0.0.1:%1?mode=caller&transtype=live&passphrase=%2&latency=1000000"
                                       "&connect_timeout=12000&pkt_size=1316")
                            .arg(target)
                            .arg(kPassphrase);
    const double cpuBefore = bonded ? bonding->cpu() : 0;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-v", "error", "-re", "-stream_loop", "-1", "-i", clip, "-t",
                                            QString::number(seconds), "-c", "copy", "-f", "mpegts", url});
    runUntil([&] { return ffmpeg.state() == QProcess::NotRunning; }, seconds * 3000 + 15000);
    runFor(1500);
    const double cpu = bonded ? (bonding->cpu() - cpuBefore) / seconds : -1;
    srt.stop();
    const SrtReceiverPeer::Stats stats = srt.stats();
    const double mbps = double(srt.bytesReceived()) * 8 / 1e6 / seconds;
    Row row{bonded ? QStringLiteral("FFmpeg SRT, bonded over 2 links") : QStringLiteral("FFmpeg SRT, straight"), mbps,
            double(stats.packets) / seconds, stats.packets ? 1.0 - double(stats.dropped) / double(stats.packets) : 0, cpu};
    std::printf("  %s: listener lost %lld, dropped %lld of %lld packets\n", qPrintable(row.what),
                static_cast<long long>(stats.lost), static_cast<long long>(stats.dropped), static_cast<long long>(stats.packets));
    return row;
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = smokeRun(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = smoke ? 2 : args.size() > 1 ? args[1].toInt() : 10;
    const double mbps = smoke ? 20 : args.size() > 2 ? args[2].toDouble() : 20;
    BenchVerdict verdict;

    QList<Row> rows;
    rows << generated(seconds, mbps, false) << generated(seconds, mbps, true);
    QTemporaryDir dir;
    const QString clip = makeClip(dir, mbps, smoke ? 2 : 10);
    if (QFileInfo(clip).size() > 0)
        rows << replayed(clip, seconds, false) << replayed(clip, seconds, true);
    else
        verdict.unmeasured(QStringLiteral("the clip to replay was not made"));
    std::printf("\n");
    printRows(rows, mbps, verdict);
    std::printf("\ncore: the bonding thread's CPU time per second of stream (1.0 is one core); the aim is under %.2f at 20\n"
                "Mbit/s, in proportion at other rates.\n"
                "latency: from the generator's send to the listener's receipt, through the sender and the receiver for the "
                "bonded path.\n", kCoreAimAt20);
    return verdict.end();
}
