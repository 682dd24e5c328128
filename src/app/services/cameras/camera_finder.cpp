#include "services/cameras/camera_finder.h"

#include "core/log.h"
#include "core/owner_watch.h"
#include "platform/local_addresses.h"
#include "services/ffmpeg/network_input.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>

#include <QCoroAbstractSocket>

#include <sys/resource.h>

#include <memory>
#include <vector>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("netcam");

// Lower case, ":" written as "-", as the Linux and the Windows tables differ.
QString normalised(const QString &mac)
{
    return mac.toLower().replace(u':', u'-');
}

// The MAC of a table entry; none for the broadcast address, IPv4 multicast addresses and the
// all-zero address of an entry not resolved yet.
std::optional<QString> tableMac(const QString &text)
{
    const QString mac = normalised(text);
    if (mac == QStringLiteral("ff-ff-ff-ff-ff-ff") || mac.startsWith(QStringLiteral("01-00-5e"))
        || mac == QStringLiteral("00-00-00-00-00-00"))
        return std::nullopt;
    return mac;
}

// A scan opens up to 254 connections per home network at once; a PC with a few virtual networks
// would otherwise run out of file descriptors under the usual soft limit of 1024, and those hosts
// would silently count as not answering.
void allowManyConnections()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

// One connection attempt of the scan: the host joins `answered` the moment it accepts.
QCoro::Task<> knock(QString host, int port, std::shared_ptr<QStringList> answered)
{
    QTcpSocket socket;
    socket.connectToHost(host, static_cast<quint16>(port));
    const bool connected = co_await qCoro(socket).waitForConnected(CameraFinder::kConnectLimit);
    if (connected)
        answered->append(host);
    socket.abort();
}

} // namespace

CameraFinder::Network CameraFinder::system(Clock &clock)
{
    return {.answering = &CameraFinder::answering, .addressTable = &CameraFinder::arpTable, .clock = &clock};
}

QCoro::Task<std::optional<NetworkCamera>> CameraFinder::relocate(NetworkCamera camera, std::optional<QString> password,
                                                                 Probe probe, Network network, QObject *owner)
{
    const OwnerWatch owned(owner);
    Clock &clock = *network.clock;
    const std::chrono::milliseconds start = clock.elapsed();
    const int port = camera.port;
    QCoro::Task<QStringList> scan = network.answering(port);
    const QStringList hosts = co_await scan;
    if (owned.gone())
        co_return std::nullopt;
    // Read after the scan, which has just made the PC learn the MACs of the hosts that answered.
    const AddressTable table = network.addressTable();
    const QStringList tried = candidates(hosts, table, camera);
    Log::i(kTag, QStringLiteral("looking for ") + camera.name + QStringLiteral(": %1 answer on port %2, trying %3")
                                                                     .arg(hosts.size())
                                                                     .arg(port)
                                                                     .arg(tried.size()));

    QStringList unreachable;
    for (int pass = 0; pass < 2; ++pass) {
        const QStringList round = pass == 0 ? tried : unreachable;
        if (round.isEmpty())
            break;
        if (pass == 1) {
            QCoro::Task<> pause = clock.sleep(kSecondPassWait, owner);
            co_await pause;
            if (owned.gone())
                co_return std::nullopt;
        }
        for (const QString &host : round) {
            NetworkCamera candidate = camera.copyWith({.host = host});
            candidate.mac = table.contains(host) ? std::optional(table.value(host)) : camera.mac;
            const CaptureDevice device = candidate.toDevice(password);
            QCoro::Task<CameraProbe> probing = probe(device);
            const CameraProbe result = co_await probing;
            if (owned.gone())
                co_return std::nullopt;
            if (!result.noVideo) {
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.elapsed() - start);
                Log::i(kTag, QStringLiteral("found ") + camera.name +
                                 QStringLiteral(" at its new address in %1 s").arg(seconds.count()));
                co_return candidate;
            }
            if (pass == 0 && result.problem == NetworkInput::kUnreachable)
                unreachable.append(host);
        }
    }
    Log::i(kTag, camera.name + QStringLiteral(" not found on the network"));
    co_return std::nullopt;
}

QCoro::Task<QStringList> CameraFinder::answering(int port)
{
    QSet<QString> own;
    QStringList addresses;
    for (const QHostAddress &address : localIpv4Addresses()) {
        own.insert(address.toString());
        addresses.append(address.toString());
    }
    const QStringList networks = homeNetworks(addresses);
    if (networks.isEmpty())
        co_return QStringList();

    allowManyConnections();
    auto answered = std::make_shared<QStringList>();
    // Tasks start at once, so every attempt runs before the first is awaited.
    std::vector<QCoro::Task<>> attempts;
    for (const QString &network : networks) {
        for (int n = 1; n <= 254; ++n) {
            const QString host = network + u'.' + QString::number(n);
            if (!own.contains(host))
                attempts.push_back(knock(host, port, answered));
        }
    }
    for (QCoro::Task<> &attempt : attempts)
        co_await attempt;
    co_return QStringList(*answered);
}

QStringList CameraFinder::homeNetworks(const QStringList &addresses)
{
    QStringList networks;
    for (const QString &address : addresses) {
        const QStringList parts = address.split(u'.');
        if (parts.size() != 4)
            continue;
        const int second = parts[1].toInt();
        const bool isPrivate = (parts[0] == QStringLiteral("192") && parts[1] == QStringLiteral("168"))
                               || parts[0] == QStringLiteral("10")
                               || (parts[0] == QStringLiteral("172") && second >= 16 && second <= 31);
        if (!isPrivate)
            continue;
        const QString network = parts.mid(0, 3).join(u'.');
        if (!networks.contains(network))
            networks.append(network);
    }
    return networks;
}

CameraFinder::AddressTable CameraFinder::arpTable()
{
    QFile file(kNeighbourTable);
    if (!file.open(QIODevice::ReadOnly)) {
        Log::w(kTag, QStringLiteral("address table unreadable: ") + file.errorString());
        return {};
    }
    return parseNeighbours(QString::fromLatin1(file.readAll()));
}

CameraFinder::AddressTable CameraFinder::parseArp(const QString &text)
{
    static const QRegularExpression line(
        QStringLiteral("^\\s*(\\d{1,3}(?:\\.\\d{1,3}){3})\\s+([0-9a-fA-F]{2}(?:[-:][0-9a-fA-F]{2}){5})\\s"));
    AddressTable table;
    for (const QString &row : text.split(u'\n')) {
        const QRegularExpressionMatch match = line.match(row);
        if (!match.hasMatch())
            continue;
        if (const std::optional<QString> mac = tableMac(match.captured(2)))
            table.insert(match.captured(1), *mac);
    }
    return table;
}

CameraFinder::AddressTable CameraFinder::parseNeighbours(const QString &text)
{
    // "IP address  HW type  Flags  HW address  Mask  Device", one entry a line after the header.
    static const QRegularExpression line(QStringLiteral(
        "^(\\d{1,3}(?:\\.\\d{1,3}){3})\\s+0x[0-9a-fA-F]+\\s+(0x[0-9a-fA-F]+)\\s+([0-9a-fA-F]{2}(?::[0-9a-fA-F]{2}){5})\\s"));
    constexpr int kComplete = 0x2;
    AddressTable table;
    for (const QString &row : text.split(u'\n')) {
        const QRegularExpressionMatch match = line.match(row);
        if (!match.hasMatch() || (match.captured(2).toInt(nullptr, 16) & kComplete) == 0)
            continue;
        if (const std::optional<QString> mac = tableMac(match.captured(3)))
            table.insert(match.captured(1), *mac);
    }
    return table;
}

QStringList CameraFinder::candidates(const QStringList &hosts, const AddressTable &table, const NetworkCamera &camera)
{
    // A camera known by its MAC is looked for only where that MAC is: its login goes nowhere else,
    // and another camera that takes the same login is never adopted in its place.
    if (camera.mac) {
        const QString mac = normalised(*camera.mac);
        QStringList carrying;
        for (const QString &host : hosts) {
            if (table.value(host) == mac)
                carrying.append(host);
        }
        return carrying;
    }
    QStringList others;
    for (const QString &host : hosts) {
        if (host != camera.host && others.size() < kMaxUnknownHosts)
            others.append(host);
    }
    return others;
}

QCoro::Task<std::optional<QString>> CameraFinder::macOf(QString host)
{
    const AddressTable table = arpTable();
    if (!table.contains(host))
        co_return std::nullopt;
    co_return table.value(host);
}

} // namespace beamup
