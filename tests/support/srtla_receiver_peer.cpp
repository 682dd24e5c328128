/*
 * Plays an SRTLA receiver over one UDP socket. _read applies the per-source impairments and hands
 * each datagram to _handle, which registers groups (REG1), joins links to them (REG2), echoes
 * keepalives, batches ACKs for SRT data and forwards member traffic to the SRT listener through
 * the group's own upstream socket. _fromListener carries the listener's replies back over the
 * group's links. Two timers prune state: _expire drops silent members every second and re-finds
 * the active link's index, and _collect removes groups that have gone unheard. Groups are held by
 * unique_ptr, so the raw pointers captured by upstream slots stay valid while the vector grows.
 */
#include "srtla_receiver_peer.h"

#include "services/bonding/srtla_packet.h"

#include <QNetworkDatagram>
#include <QVariant>

namespace beamup::test {

namespace {

// The listener's ACKs go to a member only if its last packet is less than 4 s old.
constexpr qint64 kHeardMs = 4000;
// Members and groups silent for this long are forgotten.
constexpr qint64 kForgetMs = 10000;
constexpr int kCollectEveryMs = 3000;
// A link's SRT data is acknowledged in SRTLA ACKs of this many packets.
constexpr int kAckEvery = 10;

} // namespace

SrtlaReceiverPeer::SrtlaReceiverPeer(QObject *parent)
    : QObject(parent)
{
    connect(&_socket, &QUdpSocket::readyRead, this, &SrtlaReceiverPeer::_read);
    connect(&_expiry, &QTimer::timeout, this, &SrtlaReceiverPeer::_expire);
    connect(&_collection, &QTimer::timeout, this, &SrtlaReceiverPeer::_collect);
}

SrtlaReceiverPeer::~SrtlaReceiverPeer() = default;

bool SrtlaReceiverPeer::start(quint16 listenerPort)
{
    _listenerPort = listenerPort;
    _clock.start();
    _expiry.start(1000);
    _collection.start(kCollectEveryMs);
    // Port 0 lets the system pick a free port, which port() reads back.
    if (!_socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return false;
    // A 4 MiB receive buffer lets bursts from several links queue up until _read drains them.
    _socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(4 * 1024 * 1024));
    return true;
}

void SrtlaReceiverPeer::impair(const QHostAddress &source, Impairment impairment)
{
    // Impairments are keyed by IPv4 address alone, so every port of a source shares one; a later
    // call replaces the earlier setting.
    _impairments.insert(source.toIPv4Address(), impairment);
}

int SrtlaReceiverPeer::heard(quint16 type, const QHostAddress &source) const
{
    return _heard.value({source.toIPv4Address(), type});
}

void SrtlaReceiverPeer::_read()
{
    while (_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _socket.receiveDatagram();
        // The sender is reduced to a plain IPv4 address, so it compares equal to the addresses
        // stored in impairments, groups and counters.
        const QHostAddress address(datagram.senderAddress().toIPv4Address());
        const quint16 port = quint16(datagram.senderPort());
        // An unknown source gets a default Impairment: no drop, no delay and no blackhole.
        const Impairment impairment = _impairments.value(address.toIPv4Address());
        if (impairment.blackhole)
            continue;
        const QByteArray packet = datagram.data();
        if (impairment.delayMs > 0)
            QTimer::singleShot(impairment.delayMs, this, [this, packet, address, port] { _handle(packet, address, port); });
        else
            _handle(packet, address, port);
    }
}

void SrtlaReceiverPeer::_handle(const QByteArray &packet, const QHostAddress &address, quint16 port)
{
    // A packet shorter than two bytes has no type field.
    if (packet.size() < 2)
        return;
    const quint16 type = SrtlaPacket::type(packet);
    // Types whose top four bits are 9 count as SRTLA packets, per address and type, before any
    // other check, so refused and unknown packets are counted too.
    if ((type & 0xF000) == 0x9000)
        ++_heard[{address.toIPv4Address(), type}];

    if (type == SrtlaPacket::kReg1 && packet.size() == SrtlaPacket::kRegSize) {
        // A REG1 from where an existing group was last heard is refused, so a lost REG2 can't lead
        // to a second group for the same sender.
        if (std::ranges::any_of(_groups, [&](const auto &g) { return g->lastAddress == address && g->lastPort == port; })) {
            ++_refusals;
            _send(SrtlaPacket::typed(SrtlaPacket::kRegErr), address, port);
            return;
        }
        // The sender's bytes after the two-byte type form the first half of the id, and 32 random
        // 32-bit words add 128 more bytes.
        QByteArray id = packet.mid(2, 128);
        for (int i = 0; i < 32; ++i) {
            const quint32 word = _random.generate();
            id.append(reinterpret_cast<const char *>(&word), 4);
        }
        auto group = std::make_unique<Group>();
        group->id = id;
        group->upstream = std::make_unique<QUdpSocket>();
        // Each group's own upstream socket gets a system-chosen port, so the listener sees a
        // separate peer for each group.
        group->upstream->bind(QHostAddress(QHostAddress::LocalHost), 0);
        Group *raw = group.get();
        connect(raw->upstream.get(), &QUdpSocket::readyRead, this, [this, raw] { _fromListener(raw); });
        _heardFor(*raw, address, port);
        _groups.push_back(std::move(group));
        _lastGroup = id;
        // While a loss is pending, the group is still made and recorded in _lastGroup, but no REG2
        // is sent.
        if (_reg2sToLose > 0) {
            --_reg2sToLose;
            return;
        }
        _send(SrtlaPacket::typed(SrtlaPacket::kReg2, id), address, port);
        return;
    }
    if (type == SrtlaPacket::kReg2 && packet.size() == SrtlaPacket::kRegSize) {
        // Everything after the type must match a group's id exactly.
        const QByteArray id = packet.mid(2);
        const auto group = std::ranges::find_if(_groups, [&](const auto &g) { return g->id == id; });
        if (group == _groups.end()) {
            _send(SrtlaPacket::typed(SrtlaPacket::kRegNgp), address, port);
            return;
        }
        // A REG2 naming the group keeps it, refused or not.
        (*group)->lastHeard = _clock.elapsed();
        if (_refuseReg2 || _heldByAnother(**group, address, port)) {
            ++_refusals;
            _send(SrtlaPacket::typed(SrtlaPacket::kRegErr), address, port);
            return;
        }
        _heardFor(**group, address, port);
        auto &members = (*group)->members;
        // A repeated REG2 from an existing member adds no second entry but is still answered REG3.
        if (std::ranges::none_of(members, [&](const Member &m) { return m.address == address && m.port == port; }))
            members.push_back({address, port, _clock.elapsed(), {}, 0});
        _send(SrtlaPacket::typed(SrtlaPacket::kReg3), address, port);
        return;
    }

    const auto [group, index] = _member(address, port);
    if (!group) {
        // Non-SRTLA types from non-members are counted as SRT from strangers; every packet from a
        // non-member gets REG_NGP.
        if ((type & 0xF000) != 0x9000)
            ++_srtFromStrangers;
        _send(SrtlaPacket::typed(SrtlaPacket::kRegNgp), address, port);
        return;
    }
    Member &member = group->members[size_t(index)];
    member.lastSeen = _clock.elapsed();
    _heardFor(*group, address, port);
    // Listener replies other than ACKs go back over the link recorded here, which is the member
    // heard from last.
    group->lastActive = index;
    if (type == SrtlaPacket::kKeepalive) {
        // Keepalives are echoed unchanged and are not forwarded to the listener.
        _send(packet, address, port);
        return;
    }
    if (const qint32 seq = SrtlaPacket::sequenceOf(packet); seq >= 0) {
        // bounded(100) yields 0 to 99, so a dropPercent of 30 drops the packets that draw 0 to 29.
        // The fixed seed makes the drops repeat from run to run, and a dropped packet is neither
        // acknowledged nor forwarded.
        if (_random.bounded(100) < _impairments.value(address.toIPv4Address()).dropPercent)
            return;
        ++_dataFrom[address.toIPv4Address()];
        // The first four bytes of each data packet are collected; on the tenth, one SRTLA ACK
        // carrying two zero bytes and the ten entries is sent and the batch starts over.
        member.ackBatch.append(packet.left(4));
        if (++member.batched >= kAckEvery) {
            _send(SrtlaPacket::typed(SrtlaPacket::kSrtlaAck, QByteArray(2, '\0') + member.ackBatch), address, port);
            member.ackBatch.clear();
            member.batched = 0;
        }
    }
    // Control packets and data packets alike reach the listener from the group's upstream socket.
    group->upstream->writeDatagram(packet, QHostAddress(QHostAddress::LocalHost), _listenerPort);
}

void SrtlaReceiverPeer::_fromListener(Group *group)
{
    while (group->upstream->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = group->upstream->receiveDatagram();
        const QByteArray packet = datagram.data();
        // An ACK fans out to every member heard within kHeardMs; any other packet goes only to the
        // last active member, and is dropped when _expire has cleared it to -1.
        if (packet.size() >= 2 && SrtlaPacket::type(packet) == SrtlaPacket::kAck) {
            for (const Member &member : group->members) {
                if (_clock.elapsed() - member.lastSeen < kHeardMs)
                    _send(packet, member.address, member.port);
            }
        } else if (group->lastActive >= 0 && group->lastActive < int(group->members.size())) {
            const Member &member = group->members[size_t(group->lastActive)];
            _send(packet, member.address, member.port);
        }
    }
}

void SrtlaReceiverPeer::_send(const QByteArray &packet, const QHostAddress &address, quint16 port)
{
    // A blackholed address also gets nothing sent to it.
    if (_impairments.value(address.toIPv4Address()).blackhole)
        return;
    // The per-type delay applies to any packet sent with that type, including echoed keepalives
    // and packets relayed from the listener.
    if (const int delay = packet.size() >= 2 ? _answerDelays.value(SrtlaPacket::type(packet)) : 0; delay > 0) {
        QTimer::singleShot(delay, this, [this, packet, address, port] { _socket.writeDatagram(packet, address, port); });
        return;
    }
    _socket.writeDatagram(packet, address, port);
}

void SrtlaReceiverPeer::_expire()
{
    const qint64 now = _clock.elapsed();
    for (const auto &group : _groups) {
        // The active member is remembered by address and port before erasing, because erasing
        // shifts the indices.
        const Member *active = group->lastActive >= 0 && group->lastActive < int(group->members.size())
                                 ? &group->members[size_t(group->lastActive)]
                                 : nullptr;
        const QHostAddress activeAddress = active ? active->address : QHostAddress();
        const quint16 activePort = active ? active->port : 0;
        std::erase_if(group->members, [now](const Member &m) { return now - m.lastSeen >= kForgetMs; });
        const auto still = std::ranges::find_if(group->members, [&](const Member &m) {
            return m.address == activeAddress && m.port == activePort;
        });
        // If the active member was forgotten, lastActive stays -1 until another member sends.
        group->lastActive = still != group->members.end() ? int(still - group->members.begin()) : -1;
    }
}

void SrtlaReceiverPeer::_collect()
{
    const qint64 now = _clock.elapsed();
    // Destroying a group also destroys its upstream socket, and later packets from its former
    // members are answered REG_NGP.
    std::erase_if(_groups, [now](const auto &group) { return now - group->lastHeard >= kForgetMs; });
}

void SrtlaReceiverPeer::_heardFor(Group &group, const QHostAddress &address, quint16 port)
{
    group.lastAddress = address;
    group.lastPort = port;
    group.lastHeard = _clock.elapsed();
}

QList<QSet<QHostAddress>> SrtlaReceiverPeer::memberships() const
{
    QList<QSet<QHostAddress>> groups;
    for (const auto &group : _groups) {
        QSet<QHostAddress> addresses;
        for (const Member &member : group->members)
            addresses.insert(member.address);
        // Groups whose members have all expired are left out.
        if (!addresses.isEmpty())
            groups.append(addresses);
    }
    return groups;
}

bool SrtlaReceiverPeer::_heldByAnother(const Group &group, const QHostAddress &address, quint16 port) const
{
    return std::ranges::any_of(_groups, [&](const auto &other) {
        // Another group holds the pair if it was last heard from there or has it as a member.
        return other.get() != &group
            && ((other->lastAddress == address && other->lastPort == port)
                || std::ranges::any_of(other->members, [&](const Member &m) { return m.address == address && m.port == port; }));
    });
}

std::pair<SrtlaReceiverPeer::Group *, int> SrtlaReceiverPeer::_member(const QHostAddress &address, quint16 port)
{
    for (const auto &group : _groups) {
        // Groups are searched in creation order, and the first match wins.
        for (size_t i = 0; i < group->members.size(); ++i) {
            if (group->members[i].address == address && group->members[i].port == port)
                return {group.get(), int(i)};
        }
    }
    return {nullptr, -1};
}

} // namespace beamup::test
