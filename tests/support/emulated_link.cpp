/*
 * Joins two network namespaces, near and far, through a forwarder thread that reads each frame
 * from one side's outside device with a packet socket and writes it to the other's, shaping it on
 * the way. start makes the namespaces, turns offloads off, opens the sockets and an eventfd, then
 * starts _forward; each round receives into a queue per direction, sends what is due and sleeps in
 * ppoll until a socket is readable, the eventfd is written or the next frame is due. Shape,
 * blackout, counters and recovery time are shared with the test's thread under _mutex.
 */
#include "emulated_link.h"

#include <QCoreApplication>

#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace beamup::test {

namespace {

using namespace std::chrono_literals;

const QString kNear = QStringLiteral("near");
const QString kFar = QStringLiteral("far");
constexpr int kNearToFar = int(EmulatedLink::Direction::NearToFar);
constexpr int kFarToNear = int(EmulatedLink::Direction::FarToNear);
// Frames read from one side before the forwarder looks at its clock again.
constexpr int kBatch = 64;
// The receive buffer's size: one frame at most per read.
constexpr qsizetype kLargestFrame = 65536;

QString systemError(const char *what) { return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno))); }

// Turns off what lets the system hand a device's frames on unfinished: checksums left to the card,
// and runs of TCP segments sent or taken in as one large frame. Each frame the forwarder reads is
// then one that could cross a wire.
bool framesAsOnAWire(const QString &device, QString &reason)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason = systemError("socket");
        return false;
    }
    bool done = true;
    // Checksum offload, scatter-gather, TSO, GSO and GRO are set in turn; the first refusal stops
    // the loop with its reason.
    for (const quint32 command : {ETHTOOL_STXCSUM, ETHTOOL_SSG, ETHTOOL_STSO, ETHTOOL_SGSO, ETHTOOL_SGRO}) {
        // A value of 0 with each set command turns that feature off.
        ethtool_value value{command, 0};
        ifreq request{};
        // Copying at most IFNAMSIZ - 1 bytes into the zeroed request keeps the name terminated.
        std::strncpy(request.ifr_name, device.toUtf8().constData(), IFNAMSIZ - 1);
        request.ifr_data = reinterpret_cast<char *>(&value);
        // A device that can't do it at all has nothing to turn off.
        if (::ioctl(fd, SIOCETHTOOL, &request) != 0 && errno != EOPNOTSUPP) {
            reason = systemError("turning offloads off") + u' ' + device;
            done = false;
            break;
        }
    }
    ::close(fd);
    return done;
}

// A socket that reads and writes whole frames on `device` of the calling thread's namespace;
// -1 (with `reason`) when it can't be had.
int frameSocket(const QString &device, QString &reason)
{
    const unsigned index = ::if_nametoindex(device.toUtf8().constData());
    if (index == 0) {
        reason = systemError("no such device") + u' ' + device;
        return -1;
    }
    // Bound before it takes any protocol, so it never reads another device's frames.
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    // ETH_P_ALL is set only in bind below, with the device's index, so the socket takes every
    // protocol but only on that device.
    if (fd < 0) {
        reason = systemError("packet socket");
        return -1;
    }
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = int(index);
    packet_mreq everyFrame{};
    everyFrame.mr_ifindex = int(index);
    // Promiscuous membership makes the device hand over frames whatever their destination MAC.
    everyFrame.mr_type = PACKET_MR_PROMISC;
    // A receive buffer of 4 MiB holds bursts while the forwarder shapes.
    const int buffer = 4 << 20;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &everyFrame, sizeof everyFrame) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0) {
        reason = systemError("binding the packet socket");
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether an Ethernet frame holds an IPv4 TCP segment with data.
bool carriesTcpData(const QByteArray &frame)
{
    // Bytes past the end read as 0, so short frames fail the checks without reading out of range.
    const auto byte = [&](qsizetype at) { return at < frame.size() ? quint8(frame[at]) : 0; };
    constexpr qsizetype ip = 14;
    // EtherType 0x0800 at bytes 12 and 13 marks IPv4; byte 9 of the IP header holds the protocol.
    if (frame.size() < ip + 20 || byte(12) != 0x08 || byte(13) != 0x00 || byte(ip + 9) != IPPROTO_TCP)
        return false;
    // IHL and TCP data offset count 32-bit words. E.g. total 52 with a 20-byte IP and a 32-byte
    // TCP header carries no data; total 1500 does.
    const int ipHeader = (byte(ip) & 0x0f) * 4;
    const int total = byte(ip + 2) << 8 | byte(ip + 3);
    const int tcpHeader = (byte(ip + ipHeader + 12) >> 4) * 4;
    return frame.size() >= ip + ipHeader + 20 && total > ipHeader + tcpHeader;
}

std::chrono::nanoseconds transmission(qsizetype bytes, qint64 rateBps)
{
    // E.g. 1500 bytes at 10 Mbit/s take 1500 * 8 * 1e9 / 1e7 = 1,200,000 ns, 1.2 ms; a rate of 0
    // or less costs no time.
    return rateBps > 0 ? std::chrono::nanoseconds(qint64(bytes) * 8 * 1'000'000'000 / rateBps) : 0ns;
}

qint64 queueCapacity(const EmulatedLink::Shape &shape)
{
    // Without queueBytes the queue holds a tenth of a second at the rate, at least 64 KiB: 10
    // Mbit/s gives 125,000 bytes, 1 Mbit/s gives 12,500 and so 65,536.
    return shape.queueBytes > 0 ? shape.queueBytes : std::max<qint64>(64 * 1024, shape.rateBps / 8 / 10);
}

} // namespace

EmulatedLink::EmulatedLink(quint64 seed)
{
    for (int direction : {kNearToFar, kFarToNear}) {
        // Seeding with the seed and the direction gives each way its own loss sequence, the same
        // on every run with the same seed.
        std::seed_seq seeds{seed, quint64(direction)};
        _ways[direction].random.seed(seeds);
    }
}

EmulatedLink::~EmulatedLink()
{
    // _stopping is set under the lock, then the eventfd ends ppoll so the loop sees it.
    if (_forwarder.joinable()) {
        {
            const std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake();
        _forwarder.join();
    }
    // Each packet socket is one way's in and the other's out, so closing the two ins closes each
    // once.
    for (int fd : {_wakeup, _ways[kNearToFar].in, _ways[kFarToNear].in}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool EmulatedLink::start(const Shape &shape)
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    // Device names built from the pid keep test processes that run at once apart.
    const QString nearOutside = QStringLiteral("link") + pid + u'n';
    const QString farOutside = QStringLiteral("link") + pid + u'f';
    if (!(_namespaces.add(kNear) && _namespaces.add(kFar)
          && _namespaces.attach(kNear, nearAddress() + QStringLiteral("/24"), nearOutside)
          && _namespaces.attach(kFar, farAddress() + QStringLiteral("/24"), farOutside))) {
        _reason = _namespaces.reason();
        return false;
    }
    // Each namespace's own eth0 loses its offloads too, entered for the lifetime of inside.
    for (const QString &name : {nearNamespace(), farNamespace()}) {
        const InNamespace inside(name);
        if (!inside.entered()) {
            _reason = QStringLiteral("could not enter ") + name;
            return false;
        }
        if (!framesAsOnAWire(QStringLiteral("eth0"), _reason))
            return false;
    }
    if (!framesAsOnAWire(nearOutside, _reason) || !framesAsOnAWire(farOutside, _reason))
        return false;
    const int nearSocket = frameSocket(nearOutside, _reason);
    // The far socket is tried only once the near one opened; on failure the near one is closed.
    const int farSocket = nearSocket < 0 ? -1 : frameSocket(farOutside, _reason);
    if (farSocket < 0) {
        if (nearSocket >= 0)
            ::close(nearSocket);
        return false;
    }
    // A frame read on near's outside device goes out on far's, and the other way round.
    _ways[kNearToFar].in = _ways[kFarToNear].out = nearSocket;
    _ways[kFarToNear].in = _ways[kNearToFar].out = farSocket;
    _wakeup = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_wakeup < 0) {
        _reason = systemError("eventfd");
        return false;
    }
    _shape = shape;
    // The thread starts last, once both sockets and the eventfd exist.
    _forwarder = std::thread([this] { _forward(); });
    return true;
}

void EmulatedLink::setShape(const Shape &shape)
{
    const std::lock_guard lock(_mutex);
    _shape = shape;
}

EmulatedLink::Shape EmulatedLink::shape() const
{
    const std::lock_guard lock(_mutex);
    return _shape;
}

void EmulatedLink::blackout(std::chrono::milliseconds duration)
{
    const std::lock_guard lock(_mutex);
    // recoveredAfter is cleared so it measures recovery from this blackout.
    _blackoutStart = Clock::now();
    _blackoutEnd = *_blackoutStart + duration;
    _recoveredAfter.reset();
}

std::optional<std::chrono::milliseconds> EmulatedLink::recoveredAfter() const
{
    const std::lock_guard lock(_mutex);
    return _recoveredAfter;
}

EmulatedLink::Counters EmulatedLink::counters(Direction direction) const
{
    const std::lock_guard lock(_mutex);
    return _ways[int(direction)].counters;
}

QString EmulatedLink::nearNamespace() const { return _namespaces.name(kNear); }

QString EmulatedLink::farNamespace() const { return _namespaces.name(kFar); }

void EmulatedLink::_forward()
{
    std::unique_lock lock(_mutex);
    while (!_stopping) {
        // Receiving comes first, then a fresh time for sending, so frames that came in this round
        // can already start.
        Clock::time_point now = Clock::now();
        for (Way &way : _ways)
            _receive(way, now);
        now = Clock::now();
        std::optional<Clock::time_point> next;
        for (Way &way : _ways) {
            _send(way, now);
            if (const std::optional<Clock::time_point> event = _nextEvent(way))
                next = next ? std::min(*next, *event) : *event;
        }
        // The lock is let go for the wait, so the test's thread can set shape or blackout and read
        // counters meanwhile.
        lock.unlock();
        pollfd watched[] = {{_ways[kNearToFar].in, POLLIN, 0}, {_ways[kFarToNear].in, POLLIN, 0}, {_wakeup, POLLIN, 0}};
        timespec timeout{};
        if (next) {
            // The wait is the time to the earliest event, never below 0; with nothing pending
            // ppoll waits only on the sockets and the eventfd.
            const qint64 wait = std::max<qint64>(0, std::chrono::nanoseconds(*next - Clock::now()).count());
            timeout = {time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
        }
        ::ppoll(watched, std::size(watched), next ? &timeout : nullptr, nullptr);
        lock.lock();
    }
}

void EmulatedLink::_receive(Way &way, Clock::time_point now)
{
    const qint64 capacity = queueCapacity(_shape);
    char buffer[kLargestFrame];
    for (int read = 0; read < kBatch; ++read) {
        sockaddr_ll from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size = ::recvfrom(way.in, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (size < 0 && errno == EINTR)
            continue;
        // Any other error, EAGAIN once the socket is drained among them, ends this batch.
        if (size < 0)
            return;
        // What the caller's namespace itself sends out on this device (its neighbour discovery
        // and the like) is no part of the link; what the forwarder sends it never reads back.
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        Counters &counters = way.counters;
        // Drops go in order: blackout, random loss with probability loss, then a full queue, which
        // counts only when a rate is set.
        if (_inBlackout(now, now))
            ++counters.blackoutDrops;
        else if (_shape.loss > 0 && std::uniform_real_distribution<double>(0, 1)(way.random) < _shape.loss)
            ++counters.lostFrames;
        else if (_shape.rateBps > 0 && way.queuedBytes + size > capacity)
            ++counters.queueDrops;
        else {
            // The frame keeps its arrival time; its release is set once it leaves the bottleneck.
            way.queue.push_back({QByteArray(buffer, size), now, {}});
            way.queuedBytes += size;
        }
    }
}

void EmulatedLink::_send(Way &way, Clock::time_point now)
{
    // Through the bottleneck: each frame starts once the one before it is sent, or when it came.
    while (!way.queue.empty()) {
        Frame &head = way.queue.front();
        const Clock::time_point starts = std::max(way.busyUntil, head.arrived);
        if (starts > now)
            break;
        // E.g. a 1500-byte frame starting at 0 at 10 Mbit/s keeps the way busy until 1.2 ms; with
        // an rtt of 20 ms it is released at 11.2 ms.
        way.busyUntil = starts + transmission(head.bytes.size(), _shape.rateBps);
        // No release comes before the previous one, so frames keep their order even when the rtt
        // is lowered while they travel.
        head.release = std::max(way.busyUntil + std::chrono::nanoseconds(_shape.rtt) / 2, way.lastRelease);
        way.lastRelease = head.release;
        way.queuedBytes -= head.bytes.size();
        way.onTheirWay.push_back(std::move(head));
        way.queue.pop_front();
    }
    const bool nearToFar = &way == &_ways[kNearToFar];
    while (!way.onTheirWay.empty() && way.onTheirWay.front().release <= now) {
        const Frame frame = std::move(way.onTheirWay.front());
        way.onTheirWay.pop_front();
        Counters &counters = way.counters;
        // A frame whose time on the link, from arrival to release, overlaps the blackout is
        // dropped here as well.
        if (_inBlackout(frame.arrived, frame.release)) {
            ++counters.blackoutDrops;
            continue;
        }
        // The other side takes no more for now: dropped at its queue all the same.
        if (::send(way.out, frame.bytes.constData(), size_t(frame.bytes.size()), 0) != frame.bytes.size()) {
            ++counters.queueDrops;
            continue;
        }
        ++counters.passedFrames;
        counters.passedBytes += frame.bytes.size();
        // Recovery is when the first near-to-far frame with TCP data passes after the blackout
        // ends, measured from its start, and set once per blackout.
        if (nearToFar && _blackoutStart && !_recoveredAfter && now >= _blackoutEnd && carriesTcpData(frame.bytes))
            _recoveredAfter = std::chrono::duration_cast<std::chrono::milliseconds>(now - *_blackoutStart);
    }
}

std::optional<EmulatedLink::Clock::time_point> EmulatedLink::_nextEvent(const Way &way) const
{
    std::optional<Clock::time_point> next;
    // A queued head can start at the later of busyUntil and its arrival.
    if (!way.queue.empty())
        next = std::max(way.busyUntil, way.queue.front().arrived);
    if (!way.onTheirWay.empty())
        next = next ? std::min(*next, way.onTheirWay.front().release) : way.onTheirWay.front().release;
    return next;
}

bool EmulatedLink::_inBlackout(Clock::time_point from, Clock::time_point to) const
{
    // The interval from..to overlaps the blackout when it begins before its end and ends at or
    // after its start; _receive passes now twice to test one instant.
    return _blackoutStart && from < _blackoutEnd && to >= *_blackoutStart;
}

void EmulatedLink::_wake()
{
    const quint64 one = 1;
    // Adding one to the eventfd's counter makes it readable, which ends the forwarder's ppoll.
    if (::write(_wakeup, &one, sizeof one) < 0)
        qWarning("could not wake the link's forwarder");
}

} // namespace beamup::test
