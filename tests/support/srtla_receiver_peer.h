#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>

#include <memory>
#include <vector>

namespace beamup::test {

// A stand-in for the relay's SRTLA receiver on 127.0.0.1 and a free UDP port. A sender registers
// a group with REG1 (the answer, REG2, keeps the sender's first half of the id and adds 128
// random bytes) and adds each of its links with REG2, answered REG3; a REG2 for a group it doesn't
// know is answered REG_NGP, one from an address and port that another group holds (one of its
// members, or where it was last heard from) REG_ERR. Anything else from an address and port that
// is no member is answered REG_NGP.
// Keepalives are echoed; SRT data is acknowledged in SRTLA ACKs of every 10 packets per link. Each
// group's SRT traffic goes on to the SRT listener from one UDP socket of its own; the listener's
// ACKs go back over every link heard in the last 4 s, everything else over the link heard last.
// Links are forgotten after 10 s of silence; a group unheard for 10 s (no member's packet, no
// REG2 naming it, refused or not) goes at the next of its 3-second rounds. Until then a REG1
// from the address and port the group was last heard from is refused with REG_ERR, also when it
// was the REG2 answering that address that got lost.
//
// Per source address it can drop a share of the SRT data (seeded, so runs repeat), delay
// everything, or hear and send nothing at all.
class SrtlaReceiverPeer : public QObject {
    Q_OBJECT

public:
    struct Impairment {
        // Percent of the SRT data packets from the address that are lost.
        int dropPercent = 0;
        // Everything from the address is handled this much later.
        int delayMs = 0;
        // Nothing from the address is heard and nothing is sent to it.
        bool blackhole = false;
    };

    explicit SrtlaReceiverPeer(QObject *parent = nullptr);
    ~SrtlaReceiverPeer() override;

    // Listens; forwards every group's SRT traffic to the listener at 127.0.0.1 and that port.
    [[nodiscard]] bool start(quint16 listenerPort);
    [[nodiscard]] quint16 port() const { return _socket.localPort(); }

    void impair(const QHostAddress &source, Impairment impairment);
    // The REG2s answering the next `count` REG1s are lost on their way; the groups are made.
    void loseReg2Answers(int count) { _reg2sToLose = count; }
    // While refusing, every REG2 for a group it knows is answered REG_ERR, as when the group has
    // no room for a link; the group stays meanwhile, since its links keep asking.
    void setRefuseReg2(bool refuse) { _refuseReg2 = refuse; }
    // The answers of this type (REG3, REG_ERR, ...) reach the sender this much later.
    void delayAnswers(quint16 type, int ms) { _answerDelays.insert(type, ms); }

    [[nodiscard]] int groups() const { return int(_groups.size()); }
    // The SRTLA packets of this type heard from the address.
    [[nodiscard]] int heard(quint16 type, const QHostAddress &source) const;
    // SRT data packets from the address handed on to the listener.
    [[nodiscard]] qint64 dataFrom(const QHostAddress &source) const { return _dataFrom.value(source.toIPv4Address()); }
    // The group id of the latest REG2 sent.
    [[nodiscard]] QByteArray lastGroup() const { return _lastGroup; }
    // REG_ERRs sent.
    [[nodiscard]] int refusals() const { return _refusals; }
    // For every group that has members, the addresses of its members.
    [[nodiscard]] QList<QSet<QHostAddress>> memberships() const;
    // SRT packets (data and control) that came from an address and port that is no member.
    [[nodiscard]] qint64 srtFromStrangers() const { return _srtFromStrangers; }

private:
    struct Member {
        QHostAddress address;
        quint16 port = 0;
        qint64 lastSeen = 0;
        QByteArray ackBatch;
        int batched = 0;
    };
    struct Group {
        QByteArray id;
        std::vector<Member> members;
        int lastActive = -1;
        std::unique_ptr<QUdpSocket> upstream;
        // Where and when it was last heard from: its REG1, a REG2 joining it, a member's packet.
        QHostAddress lastAddress;
        quint16 lastPort = 0;
        qint64 lastHeard = 0;
    };

    void _read();
    void _handle(const QByteArray &packet, const QHostAddress &address, quint16 port);
    void _fromListener(Group *group);
    void _send(const QByteArray &packet, const QHostAddress &address, quint16 port);
    void _expire();
    void _collect();
    void _heardFor(Group &group, const QHostAddress &address, quint16 port);
    [[nodiscard]] std::pair<Group *, int> _member(const QHostAddress &address, quint16 port);
    // Whether a group other than `group` holds the address and port.
    [[nodiscard]] bool _heldByAnother(const Group &group, const QHostAddress &address, quint16 port) const;

    QUdpSocket _socket;
    quint16 _listenerPort = 0;
    QHash<quint32, Impairment> _impairments;
    std::vector<std::unique_ptr<Group>> _groups;
    bool _refuseReg2 = false;
    QHash<quint16, int> _answerDelays;
    QRandomGenerator _random{24};
    QElapsedTimer _clock;
    QTimer _expiry;
    QTimer _collection;
    int _reg2sToLose = 0;
    int _refusals = 0;
    qint64 _srtFromStrangers = 0;
    QHash<QPair<quint32, quint16>, int> _heard;
    QHash<quint32, qint64> _dataFrom;
    QByteArray _lastGroup;
};

} // namespace beamup::test
