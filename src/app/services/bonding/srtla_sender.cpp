/*
 * Splits the SRT traffic of one local FFmpeg caller over every network of the PC and passes the
 * relay's replies back to it. start binds a loopback socket for FFmpeg and starts the housekeeping
 * and rescan timers, and _watch adds and removes links as networks appear and vanish. Links
 * register with the relay's receiver through REG1 from a single link, which makes the group, and
 * then REG2 from each link; a link takes data once its REG3 arrives. _fromSrt picks a link for
 * each packet by ranking, fill and share, while _handle reads the relay's ACKs, NAKs, SRTLA ACKs
 * and keepalives. The periodic passes adjust limits, rest lossy links and report pressure.
 */
#include "services/bonding/srtla_sender.h"

#include "core/detach.h"

#include "services/bonding/srtla_packet.h"

#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace beamup {

namespace {

// The buffer size roomy asks for on every socket it is given.
constexpr int kBufferBytes = 8 * 1024 * 1024;
// Packets waiting while no link can take them; beyond this the oldest one is dropped, and the next
// REG3 flushes the queue.
constexpr qsizetype kPendingLimit = 64;
constexpr qint64 kReg1WaitMs = SrtlaSender::kReg1Wait.count();
constexpr qint64 kKeepaliveWaitMs = 3000;
// A number reported lost again within this many ms is neither counted again nor passed on to
// FFmpeg again.
constexpr qint64 kLossRepeatMs = 100;
// pressure drops a resend record after this long, after which the number is routed like any fresh
// packet.
constexpr qint64 kResendMs = 4000;
constexpr qint64 kPeakClearMs = 30000;
// Upper bound on the limit each housekeeping pass computes for a link.
constexpr qint64 kMostLimit = 600;
// FFmpeg's SRT caller is never silent for this long while it runs (it sends a keepalive every
// second); a new FFmpeg of the same broadcast may take its place after such a pause.
constexpr qint64 kFfmpegQuietMs = 2000;

QString errorText(const AppError &error) { return error.detail.value_or(error.message); }

// Sorted sequence numbers, each of which can be taken once.
class LosableNumbers {
public:
    // The numbers must arrive sorted ascending; _next has one slot past the end that leads to
    // itself, which is where _untaken stops.
    explicit LosableNumbers(std::vector<qint32> sorted)
        : _numbers(std::move(sorted))
        , _next(_numbers.size() + 1)
    {
        std::iota(_next.begin(), _next.end(), size_t(0));
    }

    // Calls `each` with every number not taken yet that lies in the range, in the range's order
    // (upward from its first number, modulo 2^31), and takes it.
    template <typename Each>
    void takeWithin(const SrtlaPacket::LossRange &range, Each each)
    {
        // A range that wraps past 2^31 - 1 (its last below its first) is taken in two pieces to
        // keep the upward order: first 0x7FFFFFFE with count 4 takes 0x7FFFFFFE to 0x7FFFFFFF,
        // then 0 to 1.
        if (range.last() >= range.first) {
            _takeWithin(range.first, range.last(), each);
        } else {
            _takeWithin(range.first, qint32(SrtlaPacket::kSequenceMask), each);
            _takeWithin(0, range.last(), each);
        }
    }

private:
    template <typename Each>
    void _takeWithin(qint32 from, qint32 to, Each &each)
    {
        // Taken places are skipped through _next, so across all ranges each number reaches the
        // callback at most once, and a wide range costs only the untaken numbers it covers.
        const size_t start = size_t(std::ranges::lower_bound(_numbers, from) - _numbers.begin());
        for (size_t i = _untaken(start); i < _numbers.size() && _numbers[i] <= to; i = _untaken(i + 1)) {
            // Marked taken before the callback runs, pointing on to the next place; _untaken later
            // shortens chains of taken places.
            _next[i] = i + 1;
            each(_numbers[i]);
        }
    }

    // The first place from `i` on whose number is not taken yet (the end when none is).
    size_t _untaken(size_t i)
    {
        // Path halving: each step points a place two steps on, so later lookups across long taken
        // runs stay short.
        while (_next[i] != i) {
            _next[i] = _next[_next[i]];
            i = _next[i];
        }
        return i;
    }

    std::vector<qint32> _numbers;
    // Leads from a taken place towards the next untaken one; an untaken place leads to itself.
    std::vector<size_t> _next;
};

QByteArray randomGroup()
{
    // Sixty-four 32-bit words from the system generator fill exactly kGroupSize bytes.
    std::array<quint32, SrtlaPacket::kGroupSize / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    QByteArray group(SrtlaPacket::kGroupSize, Qt::Uninitialized);
    std::memcpy(group.data(), words.data(), SrtlaPacket::kGroupSize);
    return group;
}

} // namespace

SrtlaSender::SrtlaSender(LogLine log, quint16 relayPort, const QHostAddress &relay, Options options, QObject *parent)
    : QObject(parent)
    , _relay(UdpPeer::of(relay, relayPort))
    , _log(std::move(log))
    , _networks(std::move(options.networks))
    , _bind(std::move(options.bind))
    , _clock(options.clock ? *options.clock : Clock::system())
    , _rescanEvery(options.rescanEvery)
    , _createdAt(_clock.elapsed())
    , _group(SrtlaPacket::kGroupSize, '\0')
    , _buffer(64 * 1024, Qt::Uninitialized)
{
    // Without a networks function, a PcNetworks owned by the sender supplies the list; the lambda
    // keeps a raw pointer to it, and both live as long as the sender.
    if (!_networks) {
        _pcNetworks = std::make_unique<PcNetworks>();
        _networks = [networks = _pcNetworks.get()] { return networks->list(); };
    }
}

SrtlaSender::SrtlaSender(LogLine log, quint16 relayPort, const QHostAddress &relay, QObject *parent)
    : SrtlaSender(std::move(log), relayPort, relay, Options{}, parent)
{
}

SrtlaSender::~SrtlaSender() = default;

// Milliseconds since construction plus one, so every time is at least 1: 0 can mean "never"
// (lastHeard, keepaliveAt, _heavySince), and _fromSrt sets lastHeard to 1 to mark a failed link as
// long silent.
qint64 SrtlaSender::_now() const { return (_clock.elapsed() - _createdAt).count() + 1; }

void SrtlaSender::roomy(UdpSocket &socket) { socket.setBufferSizes(kBufferBytes); }

// ---- Start and stop ----

QCoro::Task<Result<quint16>> SrtlaSender::start()
{
    // Each start makes a fresh random id; the receiver's REG2 later replaces it with the full
    // group id.
    _group = randomGroup();
    // Port 0 lets the system choose; that port is what start returns for FFmpeg to call.
    Result<std::unique_ptr<UdpSocket>> local = _bind(QHostAddress(QHostAddress::LocalHost), 0);
    if (!local)
        co_return errorOf(local);
    _local = std::move(*local);
    roomy(*_local);
    _toFfmpeg = std::make_unique<UdpOut>(*_local);
    _running = true;
    connect(_local.get(), &UdpSocket::readable, this, &SrtlaSender::_fromSrt);

    ClockTimer *housekeeping = _clock.createTimer(this);
    connect(housekeeping, &ClockTimer::timeout, this, &SrtlaSender::_housekeeping);
    housekeeping->start(kPass, true);
    ClockTimer *rescan = _clock.createTimer(this);
    // Each rescan tick starts a _watch; _watch itself returns at once while another scan still
    // awaits its list.
    connect(rescan, &ClockTimer::timeout, this, [this] { detach(_watch(), QStringLiteral("bonding"), QStringLiteral("link scan")); });
    rescan->start(_rescanEvery, true);
    _timers = {housekeeping, rescan};

    // The sender can be destroyed or stopped during the first scan: the QPointer reveals the first
    // case and _running the second.
    const QPointer<SrtlaSender> self(this);
    co_await _watch();
    if (!self || !_running)
        co_return Err::of(QStringLiteral("The bonding sender stopped."), {.detail = QStringLiteral("stopped while starting")});
    _log(QStringLiteral("bonding: listening"));
    co_return _local->localPort();
}

void SrtlaSender::stop()
{
    _running = false;
    // A timer already deleted reads as null through its QPointer, and deleting null does nothing.
    for (const QPointer<ClockTimer> &timer : std::as_const(_timers))
        delete timer.data();
    _timers.clear();
    // _reg1Link points into _links, so it is cleared before the links go.
    _reg1Link = nullptr;
    _links.clear();
    _toFfmpeg.reset();
    _local.reset();
    _log(QStringLiteral("bonding: stopped"));
}

// ---- The PC's networks ----

QCoro::Task<> SrtlaSender::_watch()
{
    if (!_running || _scanning)
        co_return;
    // Set for the await so that rescan ticks arriving meanwhile return early.
    _scanning = true;
    const QPointer<SrtlaSender> self(this);
    const Result<QList<PcNetwork>> listed = co_await _networks();
    // After the sender was destroyed during the await, no member, not even _scanning, may be
    // touched.
    if (!self)
        co_return;
    _scanning = false;
    if (!_running)
        co_return;
    if (!listed) {
        _log(QStringLiteral("bonding: networks: ") + errorText(listed.error()));
        co_return;
    }
    // Links are collected first and removed afterwards, because _remove erases from _links.
    std::vector<SrtlaLink *> gone;
    for (const auto &link : _links) {
        if (!listed->contains(link->network))
            gone.push_back(link.get());
    }
    for (SrtlaLink *link : gone)
        _remove(link);
    // A network whose socket failed to bind has no link and is tried again on the next scan.
    for (const PcNetwork &network : *listed) {
        if (std::ranges::none_of(_links, [&](const auto &link) { return link->network == network; }))
            _add(network);
    }
}

std::unique_ptr<UdpSocket> SrtlaSender::_socketFor(const PcNetwork &network)
{
    Result<std::unique_ptr<UdpSocket>> bound = _bind(network.address, 0);
    if (!bound) {
        _log(QStringLiteral("bonding: %1 socket: %2").arg(network.name, errorText(bound.error())));
        return nullptr;
    }
    std::unique_ptr<UdpSocket> socket = std::move(*bound);
    roomy(*socket);
    // Without this the system sends by its routing table, whatever address the socket has.
    if (!network.interfaceName.isEmpty()) {
        if (const Result<void> tied = socket->bindToDevice(network.interfaceName); !tied)
            _log(QStringLiteral("bonding: %1 not tied to %2 (%3): its packets leave as the routing table says")
                     .arg(network.name, network.interfaceName, errorText(tied.error())));
    }
    return socket;
}

void SrtlaSender::_listen(SrtlaLink *link)
{
    connect(link->socket.get(), &UdpSocket::readable, this, [this, link] { _fromRelay(link); });
}

void SrtlaSender::_add(const PcNetwork &network)
{
    std::unique_ptr<UdpSocket> socket = _socketFor(network);
    if (!socket)
        return;
    // Ids come from a counter and are not reused within a sender, so a resend record or _reg1Tried
    // never matches a later link by accident.
    auto link = std::make_unique<SrtlaLink>(network, std::move(socket), _nextLinkId++);
    SrtlaLink *raw = link.get();
    _listen(raw);
    _links.push_back(std::move(link));
    // A link added after registration joins at once with REG2; before that, it sends REG1 only
    // when no other REG1 awaits an answer.
    if (_registered)
        _sendReg2(raw);
    else if (!_reg1Link)
        _sendReg1(raw);
    _log(QStringLiteral("bonding: %1 joined").arg(network.name));
}

void SrtlaSender::_remove(SrtlaLink *link)
{
    if (_reg1Link == link)
        _reg1Link = nullptr;
    const QString name = link->network.name;
    std::erase_if(_links, [link](const auto &l) { return l.get() == link; });
    _log(QStringLiteral("bonding: %1 gone").arg(name));
}

// ---- From FFmpeg to the relay ----

void SrtlaSender::_fromSrt()
{
    UdpPeer from;
    for (;;) {
        // stop resets _local, so it is checked before every read.
        if (!_local)
            return;
        const qint64 length = _local->receive(std::span(_buffer.data(), size_t(_buffer.size())), from);
        // Reads until receive reports nothing more, so one readable signal drains every waiting
        // datagram.
        if (length < 0)
            return;
        const QByteArrayView packet(_buffer.constData(), length);
        const qint64 now = _now();
        // Only the FFmpeg that feeds the sender is listened to; a new one (the encoder started
        // again) takes its place with its first handshake once the old one has gone quiet.
        if (_ffmpeg && from != *_ffmpeg
            && !(SrtlaPacket::isInduction(packet) && now - _ffmpegHeardAt >= kFfmpegQuietMs))
            continue;
        _ffmpeg = from;
        _ffmpegHeardAt = now;

        const qint32 seq = SrtlaPacket::sequenceOf(packet);
        const Ranking ranked = _ranked(now);
        std::optional<Resend> resend;
        // Only a data packet can be a retransmission: its number is still in _resends because a
        // NAK reported it lost.
        if (seq >= 0) {
            if (const auto found = _resends.constFind(seq); found != _resends.constEnd())
                resend = *found;
        }
        SrtlaLink *link = nullptr;
        if (!resend) {
            link = _choose(ranked, seq >= 0);
        } else {
            // A retransmission avoids the link that lost it.
            const auto other = std::ranges::find_if(ranked, [&](SrtlaLink *l) { return l->id != resend->link; });
            // Falls back to the top-ranked link when every ranked link is the one that lost the
            // packet, and to no link when none is ranked.
            link = other != ranked.end() ? *other : (ranked.isEmpty() ? nullptr : ranked.front());
        }
        // A new handshake begins a new connection, so the old connection's loss and resend records
        // no longer apply and data waits for the new conclusion.
        if (SrtlaPacket::isInduction(packet)) {
            _connected = false;
            _resends.clear();
            _lostAt.clear();
            _log(QStringLiteral("bonding: handshake out over ") + (link ? link->network.name : QStringLiteral("no link yet")));
        }
        if (!link) {
            // Packets without a link count towards backed-up pressure only once the group is
            // registered.
            if (_registered)
                ++_noLinkCount;
            if (qsizetype(_pending.size()) >= kPendingLimit)
                _pending.pop_front();
            _pending.push_back(packet.toByteArray());
            continue;
        }

        SrtlaLink *chosen = link;
        UdpOut::Sent sent = chosen->send(packet, _relay);
        // A busy link passes the packet to the others in ranked order; if none of them takes it,
        // the packet is dropped.
        if (sent == UdpOut::Sent::busy) {
            link = nullptr;
            for (SrtlaLink *other : ranked) {
                if (other != chosen && other->send(packet, _relay) == UdpOut::Sent::ok) {
                    link = other;
                    sent = UdpOut::Sent::ok;
                    break;
                }
            }
            if (!link)
                continue;
        }
        if (sent == UdpOut::Sent::failed) {
            // Not alive from now on: the next housekeeping pass registers it again.
            chosen->lastHeard = 1;
            continue;
        }
        // Control packets are not tracked for flight, acknowledgement or loss.
        if (seq < 0)
            continue;
        // Counts a fresh data packet sent while the link already has twice its room in flight, for
        // pressure's overfull test; a link with no limit yet is left out.
        if (!resend && link->limit > 0 && link->inFlight >= 2 * link->room())
            ++_overfullCount;
        // note records the number on the link so that ACKs and NAKs can find it; a retransmission
        // is noted again but not counted in sent.
        link->note(seq);
        if (!resend)
            ++link->sent;
        ++_sentCount;
    }
}

SrtlaSender::Ranking SrtlaSender::_ranked(qint64 now) const
{
    Ranking alive;
    Ranking rested;
    for (const auto &link : _links) {
        if (!link->alive(now))
            continue;
        (link->resting(now) ? rested : alive).append(link.get());
    }
    // Resting links are used only when every alive link rests.
    if (alive.isEmpty())
        alive = rested;
    // Preferred link first: non-mobile before mobile, then the larger window.
    _sortByFill(alive);
    return alive;
}

void SrtlaSender::_sortByFill(Ranking &links)
{
    // A stable insertion sort: a handful of links, sorted for every packet without allocating.
    for (qsizetype i = 1; i < links.size(); ++i) {
        SrtlaLink *link = links[i];
        qsizetype j = i;
        for (; j > 0 && _fillOrder(link, links[j - 1]); --j)
            links[j] = links[j - 1];
        links[j] = link;
    }
}

bool SrtlaSender::_fillOrder(const SrtlaLink *a, const SrtlaLink *b)
{
    // Returning false on ties keeps the insertion sort stable.
    if (a->network.mobile != b->network.mobile)
        return !a->network.mobile;
    return a->window > b->window;
}

SrtlaLink *SrtlaSender::_choose(const Ranking &ranked, bool isData)
{
    // Each data packet adds the share percent to _shareCredit, and every time it reaches 100 one
    // packet goes to the second link if that link has room: a share of 25 sends every fourth data
    // packet there.
    if (isData && _connected && ranked.size() >= 2) {
        _shareCredit += _share.share();
        if (_shareCredit >= 100) {
            _shareCredit -= 100;
            if (ranked[1]->inFlight < ranked[1]->room())
                return ranked[1];
        }
    }
    // Otherwise the first ranked link with room, so the preferred link fills before the next one.
    for (SrtlaLink *link : ranked) {
        if (link->inFlight < link->room())
            return link;
    }
    SrtlaLink *best = nullptr;
    qint64 bestScore = -1;
    for (SrtlaLink *link : ranked) {
        // When all are full, the most room per packet in flight wins: room 10 with 9 in flight
        // scores 1000 and beats room 20 with 39 in flight at 500; on a tie the higher-ranked link
        // stays.
        const qint64 score = link->room() * 1000 / (link->inFlight + 1);
        if (score > bestScore) {
            best = link;
            bestScore = score;
        }
    }
    return best;
}

// ---- From the relay ----

void SrtlaSender::_fromRelay(SrtlaLink *link)
{
    UdpPeer from;
    for (;;) {
        const qint64 length = link->socket->receive(std::span(_buffer.data(), size_t(_buffer.size())), from);
        if (length < 0)
            return;
        // Only datagrams from the relay's address that are long enough to hold a type are handled.
        if (length < 2 || from != _relay)
            continue;
        const QByteArrayView packet(_buffer.constData(), length);
        // The return value of _handle decides whether the packet goes on to FFmpeg.
        if (_handle(link, packet))
            _toSrt(packet);
    }
}

bool SrtlaSender::_handle(SrtlaLink *link, QByteArrayView packet)
{
    const qint64 now = _now();
    const quint16 type = SrtlaPacket::type(packet);
    // Neither a refusal nor a REG3 that answers no REG2 of the current registration is a sign of
    // the link's life: until its REG3 the link takes nothing.
    if (type == SrtlaPacket::kRegErr) {
        // The receiver won't take the link now: it still holds the link's address for another
        // group (one made by a REG1 whose answer went astray), or has no room for it. That is no
        // reason to give up the group: the next pass asks again from a fresh socket. A link that
        // works was taken since.
        if (link == _reg1Link) {
            _reg1Link = nullptr;
            link->refused = true;
        } else if (!link->alive(now)) {
            link->refused = true;
        }
        return false;
    }
    if (type == SrtlaPacket::kRegNgp) {
        // The receiver doesn't know the group: register anew, unless a link still works or a REG1
        // waits. The REG1 goes at once, unless one went out within the last pass, so that a
        // receiver forgetting groups as fast as it makes them meets one REG1 a pass; the pass
        // then sends it.
        const bool anyAlive = std::ranges::any_of(_links, [now](const auto &l) { return l->alive(now); });
        if (!anyAlive && !_reg1Link) {
            _registered = false;
            if (!link->refused && now - _reg1At >= kPass.count())
                _sendReg1(link);
        }
        return false;
    }
    if (type == SrtlaPacket::kReg2) {
        // The receiver's REG2 must echo the first kGroupHalf bytes of the id this sender sent; the
        // full id it carries then becomes the group for every REG2.
        if (link == _reg1Link && packet.size() >= SrtlaPacket::kRegSize
            && packet.sliced(2, SrtlaPacket::kGroupHalf) == QByteArrayView(_group).first(SrtlaPacket::kGroupHalf)) {
            _group = packet.sliced(2, SrtlaPacket::kGroupSize).toByteArray();
            _registered = true;
            // Counting registrations lets a REG3 be accepted only from a link whose REG2
            // (askedToJoin) went out in the current one.
            ++_registration;
            _reg1Link = nullptr;
            for (const auto &each : _links)
                _sendReg2(each.get());
            _log(QStringLiteral("bonding: group registered"));
        }
        return false;
    }
    if (type == SrtlaPacket::kReg3 && !(_registered && link->askedToJoin == _registration))
        return false;

    // A link heard again after going silent restarts from the least window; a REG3 sets its own
    // window below.
    if (!link->alive(now) && type != SrtlaPacket::kReg3)
        link->window = SrtlaLink::kLeastWindow;
    link->lastHeard = now;

    switch (type) {
    case SrtlaPacket::kNak:
        // The newest NAK header is kept for the NAKs rebuilt for FFmpeg; the relay's NAK itself is
        // never passed on.
        if (packet.size() >= SrtlaPacket::kNakHeaderSize)
            _nakHeader = packet.first(SrtlaPacket::kNakHeaderSize).toByteArray();
        _passOn(packet, now);
        return false;
    case SrtlaPacket::kAck:
        if (const std::optional<qint32> acked = SrtlaPacket::acknowledged(packet))
            _clearAcked(*acked);
        // ACKs and other unlisted packets reach FFmpeg only once the handshake has concluded,
        // whereas handshakes are always passed on.
        return _connected;
    case SrtlaPacket::kHandshake:
        if (SrtlaPacket::isConclusion(packet))
            _connected = true;
        _log(QStringLiteral("bonding: handshake back over ") + link->network.name);
        return true;
    case SrtlaPacket::kKeepalive:
        // keepaliveAt holds the send time of the keepalive awaiting its echo, and 0 once it is
        // answered, so each keepalive yields at most one RTT sample.
        if (link->keepaliveAt > 0) {
            link->noteRtt(int(now - link->keepaliveAt));
            link->keepaliveAt = 0;
        }
        return false;
    case SrtlaPacket::kSrtlaAck:
        for (const qint32 number : SrtlaPacket::srtlaAcked(packet))
            _acked(number);
        return false;
    case SrtlaPacket::kReg3:
        link->window = SrtlaLink::kFirstWindow;
        link->refused = false;
        link->refusalLogged = false;
        _log(QStringLiteral("bonding: %1 connected").arg(link->network.name));
        // The queue is flushed over the link that has just connected; a packet it cannot send is
        // dropped.
        while (!_pending.empty()) {
            const QByteArray waiting = std::move(_pending.front());
            _pending.pop_front();
            if (link->send(waiting, _relay) != UdpOut::Sent::ok)
                continue;
            if (const qint32 seq = SrtlaPacket::sequenceOf(waiting); seq >= 0)
                link->note(seq);
        }
        return false;
    default:
        return _connected;
    }
}

void SrtlaSender::_toSrt(QByteArrayView bytes)
{
    if (_ffmpeg && _toFfmpeg)
        _toFfmpeg->send(bytes, *_ffmpeg);
}

void SrtlaSender::_sendReg1(SrtlaLink *link)
{
    // REG1 carries the sender's whole current id.
    link->send(SrtlaPacket::typed(SrtlaPacket::kReg1, _group), _relay);
    _reg1Link = link;
    _reg1At = _now();
    _reg1Tried = link->id;
}

void SrtlaSender::_sendReg2(SrtlaLink *link)
{
    link->send(SrtlaPacket::typed(SrtlaPacket::kReg2, _group), _relay);
    link->askedToJoin = _registration;
}

// ---- Acknowledgements and losses ----

SrtlaLink *SrtlaSender::_take(qint32 number)
{
    for (const auto &link : _links) {
        if (link->take(number))
            return link.get();
    }
    return nullptr;
}

void SrtlaSender::_acked(qint32 number)
{
    // The link that carried the number grows by 29 while more than its window is in flight, read
    // as inFlight * 1000: window 20000 with 21 in flight (21000) grows, with 20 it does not. Then
    // every link ever heard grows by 1, up to kMostWindow.
    if (SrtlaLink *link = _take(number)) {
        ++link->delivered;
        if (link->inFlight > 0)
            --link->inFlight;
        if (link->inFlight * 1000 > link->window)
            link->window = std::min(link->window + 29, SrtlaLink::kMostWindow);
    }
    for (const auto &link : _links) {
        if (link->lastHeard > 0)
            link->window = std::min(link->window + 1, SrtlaLink::kMostWindow);
    }
}

void SrtlaSender::_clearAcked(qint32 acked)
{
    for (const auto &link : _links)
        link->delivered += link->clearAckedBy(acked);
}

void SrtlaSender::_passOn(QByteArrayView nak, qint64 now)
{
    // A loss report can only be about packets the sender still knows; however wide its ranges are
    // written, each is read as the losable numbers it covers, looked up in order, and a number
    // named twice is taken at its first place only. The work stays within what is in flight.
    LosableNumbers losable(_losable());
    QList<qint32> fresh;
    for (const SrtlaPacket::LossRange &range : SrtlaPacket::lossList(nak)) {
        losable.takeWithin(range, [&](qint32 number) {
            // A number already reported within kLossRepeatMs is not counted or forwarded a second
            // time.
            if (const auto at = _lostAt.constFind(number); at != _lostAt.constEnd() && now - *at <= kLossRepeatMs)
                return;
            fresh.append(number);
            _lost(number, now);
        });
    }
    if (fresh.isEmpty())
        return;
    // No NAK reaches FFmpeg before a header has been seen; fresh keeps the ranges' order, so
    // nakFor can merge consecutive numbers into runs.
    if (const std::optional<QByteArray> rebuilt = SrtlaPacket::nakFor(_nakHeader, fresh))
        _toSrt(*rebuilt);
}

std::vector<qint32> SrtlaSender::_losable() const
{
    std::vector<qint32> numbers;
    numbers.reserve(size_t(_links.size()) * SrtlaLink::kSlots + size_t(_resends.size()));
    for (const auto &link : _links)
        link->appendLogged(numbers);
    for (auto number = _resends.keyBegin(); number != _resends.keyEnd(); ++number)
        numbers.push_back(*number);
    std::ranges::sort(numbers);
    // Links and resend records can share a number; duplicates are removed so that each appears
    // once.
    numbers.erase(std::ranges::unique(numbers).begin(), numbers.end());
    return numbers;
}

void SrtlaSender::_lost(qint32 number, qint64 now)
{
    _lostAt.insert(number, now);
    // A number already in _resends was lost before: it is taken off whichever link carried the
    // retransmission, but that link is not charged a second time.
    const bool known = _resends.contains(number);
    SrtlaLink *link = _take(number);
    if (known || !link)
        return;
    ++link->lost;
    // Each loss cuts the window by 100, never below kLeastWindow.
    link->window = std::max(link->window - 100, SrtlaLink::kLeastWindow);
    ++_lostCount;
    // The record names the losing link, so _fromSrt sends the retransmission over another one.
    _resends.insert(number, {now, link->id});
}

// ---- Once a second ----

void SrtlaSender::_housekeeping()
{
    if (!_running)
        return;
    const qint64 now = _now();
    // A REG1 with no answer after kReg1WaitMs stops blocking, so another REG1 can go out below.
    if (_reg1Link && now - _reg1At > kReg1WaitMs)
        _reg1Link = nullptr;
    Ranking silent;
    for (const auto &owned : _links) {
        SrtlaLink *link = owned.get();
        // The limit is the packets delivered in the last pass times (smallest RTT + 400 ms) in
        // seconds: 200 delivered with a 100 ms RTT gives 200 * 500 / 1000 = 100, capped at
        // kMostLimit.
        link->limit = std::min<qint64>(link->delivered * (link->smallestRtt() + 400) / 1000, kMostLimit);
        link->delivered = 0;
        if (link->alive(now)) {
            // A keepalive goes out when none is outstanding, or when the last one got no echo
            // within kKeepaliveWaitMs; its echo supplies the RTT.
            if (link->keepaliveAt == 0 || now - link->keepaliveAt > kKeepaliveWaitMs) {
                if (link->send(SrtlaPacket::typed(SrtlaPacket::kKeepalive), _relay) == UdpOut::Sent::ok)
                    link->keepaliveAt = now;
            }
            continue;
        }
        // lastHeard 1 marks a failed send and 0 a link never heard or already reported, so a
        // silent link is logged once until it is heard again.
        if (link->lastHeard > 1) {
            _log(QStringLiteral("bonding: %1 silent").arg(link->network.name));
            link->lastHeard = 0;
        }
        link->reset();
        // Once registered, every silent link asks to join again on each pass; before that, a
        // single REG1 at a time goes out.
        if (_registered) {
            _rebindIfRefused(link);
            _sendReg2(link);
        } else {
            silent.append(link);
        }
    }
    if (!_registered && !_reg1Link && !silent.isEmpty()) {
        SrtlaLink *next = _nextForReg1(silent);
        _rebindIfRefused(next);
        _sendReg1(next);
    }
}

SrtlaLink *SrtlaSender::_nextForReg1(const Ranking &silent) const
{
    // A link the receiver refused reaches it: it tries again first.
    if (const auto refused = std::ranges::find_if(silent, &SrtlaLink::refused); refused != silent.end())
        return *refused;
    // The links after the one tried last come first, so one dead link can't hold up the others.
    const auto tried = std::ranges::find_if(_links, [this](const auto &l) { return l->id == _reg1Tried; });
    if (tried == _links.end())
        return silent.front();
    const auto position = [this](const SrtlaLink *link) {
        return std::ranges::find_if(_links, [link](const auto &l) { return l.get() == link; });
    };
    // Picks the first silent link that stands after the last one tried in _links, wrapping to the
    // front: with A, B and C all silent and B tried last, C goes next, then A.
    const auto after = std::ranges::find_if(silent, [&](const SrtlaLink *link) { return position(link) > tried; });
    return after != silent.end() ? *after : silent.front();
}

void SrtlaSender::_rebindIfRefused(SrtlaLink *link)
{
    if (!link->refused)
        return;
    // A fresh socket gives the receiver a new source port; if binding fails, the link keeps its
    // old socket and stays refused.
    std::unique_ptr<UdpSocket> fresh = _socketFor(link->network);
    if (!fresh)
        return;
    link->rebind(std::move(fresh));
    link->refused = false;
    // The new socket needs its own readable connection.
    _listen(link);
    if (!link->refusalLogged) {
        _log(QStringLiteral("bonding: %1 refused, registering from a new port").arg(link->network.name));
        link->refusalLogged = true;
    }
}

QVariantList SrtlaSender::linkStats()
{
    const qint64 now = _now();
    QVariantList stats;
    for (const auto &link : _links) {
        QVariantMap map{
            {QStringLiteral("name"), link->network.name},
            {QStringLiteral("up"), link->alive(now)},
            {QStringLiteral("bytes"), link->bytes},
            {QStringLiteral("peak"), link->peak},
            {QStringLiteral("limit"), link->room()},
            {QStringLiteral("rests"), link->rests},
            {QStringLiteral("restS"), link->restMs / 1000},
            {QStringLiteral("restLost"), link->restLost},
            {QStringLiteral("lossPct"), link->lossPct()},
            {QStringLiteral("share"), _share.share()},
            {QStringLiteral("overfull"), _overfullTotal},
        };
        if (const std::optional<int> rtt = link->newestRtt())
            map.insert(QStringLiteral("rttMs"), *rtt);
        stats.append(map);
    }
    // Each call resets the byte counts and overfull total, and the peaks every kPeakClearMs, so
    // every figure covers the time since the last call or clear.
    _overfullTotal = 0;
    for (const auto &link : _links)
        link->bytes = 0;
    if (now - _peakClearedAt >= kPeakClearMs) {
        for (const auto &link : _links)
            link->peak = 0;
        _peakClearedAt = now;
    }
    return stats;
}

BondStats SrtlaSender::pressure()
{
    const qint64 now = _now();
    // Expired loss-repeat and resend records are pruned on each call.
    _lostAt.removeIf([now](const auto &entry) { return now - entry.value() > kLossRepeatMs; });
    _resends.removeIf([now](const auto &entry) { return now - entry.value().at > kResendMs; });
    _steer(now);

    // For example, 12 lost out of 100 sent gives 12, capped at 100.
    const int lossPct = _sentCount == 0 ? 0 : int(std::min<qint64>(_lostCount * 100 / _sentCount, 100));
    // Heavy means at least 50 sent with more than 8% lost; _heavySince keeps the start of a heavy
    // run and returns to 0 on a call that isn't heavy.
    const bool heavy = _sentCount >= 50 && _lostCount * 100 > _sentCount * 8;
    _heavySince = !heavy ? 0 : (_heavySince == 0 ? now : _heavySince);
    // A heavy run is forgiven for a while when a good second link can take over.
    const Ranking ranked = _ranked(now);
    const bool forgiven = heavy && now - _heavySince < 4000 && ranked.size() >= 2 && ranked[1]->lossPct() < 5;
    // Overfull on more than a tenth of at least 50 packets, three calls in a row, counts as backed
    // up.
    _overfullSeconds = _sentCount >= 50 && _overfullCount * 10 > _sentCount ? _overfullSeconds + 1 : 0;
    const bool backedUp = _overfullSeconds >= 3 || _noLinkCount > 0 || (heavy && !forgiven);

    _overfullTotal += _overfullCount;
    // The counters cover a single call, so they start again from zero.
    _sentCount = 0;
    _lostCount = 0;
    _noLinkCount = 0;
    _overfullCount = 0;
    return {backedUp, lossPct};
}

void SrtlaSender::_steer(qint64 now)
{
    // The links that lost anything since the last call; _share weighs whether the first link is
    // losing right now.
    QSet<quint64> lostNow;
    for (const auto &link : _links) {
        if (link->lost > 0)
            lostNow.insert(link->id);
        // The decayed counts keep two thirds of the old value plus the latest interval: old 90
        // with 30 new gives 60 + 30 = 90.
        link->sentDecayed = link->sentDecayed * 2 / 3 + link->sent;
        link->lostDecayed = link->lostDecayed * 2 / 3 + link->lost;
        link->sent = 0;
        link->lost = 0;
    }
    _restLossyLinks(now);

    const Ranking ranked = _ranked(now);
    if (ranked.size() < 2) {
        // Back to the least share only when the one ranked link is the best there is, not while
        // a better one rests.
        Ranking alive;
        for (const auto &link : _links) {
            if (link->alive(now))
                alive.append(link.get());
        }
        _sortByFill(alive);
        if (!alive.isEmpty() && alive.front() == ranked.front())
            _share.reset();
        return;
    }
    const SrtlaLink *first = ranked[0];
    const SrtlaLink *second = ranked[1];
    const int before = _share.share();
    // The second link's share is adjusted from both links' loss rates.
    _share.update(now, first->lossPct(), lostNow.contains(first->id), second->lossPct());
    if (_share.share() != before)
        _log(QStringLiteral("bonding: %1 share %2%, %3 lost %4%, %1 %5%")
                 .arg(second->network.name)
                 .arg(_share.share())
                 .arg(first->network.name)
                 .arg(first->lossPct())
                 .arg(second->lossPct()));
}

void SrtlaSender::_restLossyLinks(qint64 now)
{
    qint64 total = 0;
    for (const auto &link : _links)
        total += link->sentDecayed;
    for (const auto &owned : _links) {
        SrtlaLink *link = owned.get();
        // Links with fewer than 30 decayed sends, or already resting, are left as they are.
        if (link->sentDecayed < 30 || link->resting(now))
            continue;
        int leastOtherLoss = 101;
        for (const auto &other : _links) {
            if (other.get() != link && other->alive(now) && !other->resting(now))
                leastOtherLoss = std::min(leastOtherLoss, other->lossPct());
        }
        // No other alive link that isn't resting exists, so this one keeps working.
        if (leastOtherLoss > 100)
            continue;
        const int loss = link->lossPct();
        // A link rests only if it carries less than half of all decayed traffic, loses at least
        // 30%, and loses at least 10 points more than the best other link: 40% against 25% rests
        // it, 40% against 35% doesn't.
        if (link->sentDecayed * 2 >= total || loss < 30 || loss < leastOtherLoss + 10)
            continue;
        // Rests that follow each other closely grow longer.
        const qint64 length = now - link->restUntil < 15000 ? std::min<qint64>(link->restMs * 2, 30000) : 5000;
        link->restMs = length;
        link->restUntil = now + length;
        ++link->rests;
        link->restLost = loss;
        // The decayed counts are cleared so the link is judged afresh after its rest.
        link->sentDecayed = 0;
        link->lostDecayed = 0;
        _log(QStringLiteral("bonding: %1 rested %2 s, lost %3%").arg(link->network.name).arg(length / 1000).arg(loss));
    }
}

} // namespace beamup
