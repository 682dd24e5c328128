#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUdpSocket>

#include <functional>

namespace beamup::test {

// A WS-Discovery Probe as the responder read it, with a real XML reader.
struct DiscoveryProbe {
    QHostAddress sender;
    quint16 senderPort = 0;
    // Empty when the message is a Probe a camera answers, in any of the forms clients write: a
    // MessageID of any form; To, when given, the discovery URN; mustUnderstand given or not;
    // types of video transmitters or ONVIF devices, or none; scopes empty, absent or the ONVIF
    // scope. Else what's wrong.
    QString fault;
    QString messageId;
};

// A camera's WS-Discovery side, for tests inside a network namespace: bound to UDP port 3702 in
// the namespace of the thread that starts it, joined to 239.255.255.250 on one interface, it
// reads every Probe with QXmlStreamReader and answers one that a camera would answer unicast to
// its sender with what `answers` gives for it. Answers can be held back and sent later (a camera that
// answers after the search has ended).
class DiscoveryResponderPeer : public QObject {
    Q_OBJECT

public:
    // The datagrams that answer the probe; `index` counts the probes answered, from 0.
    using Answers = std::function<QList<QByteArray>(const DiscoveryProbe &probe, int index)>;

    explicit DiscoveryResponderPeer(Answers answers, QObject *parent = nullptr);

    // Binds and joins the group on `interfaceName` ("eth0", "lo"); false (with a warning) when it
    // can't. Answers go out from `answerFrom` when given (one of several cameras on one link),
    // else from the address the system picks.
    bool start(const QString &interfaceName, const QHostAddress &answerFrom = {});

    // While held, answers are kept back until `release`.
    void hold(bool held) { _held = held; }
    void release();

    // Every probe received, in order, answered or not.
    [[nodiscard]] const QList<DiscoveryProbe> &probes() const { return _probes; }
    // Datagrams sent so far.
    [[nodiscard]] int sent() const { return _sent; }

    // Reads a datagram as a Probe with QXmlStreamReader.
    [[nodiscard]] static DiscoveryProbe read(const QByteArray &datagram);

    // A ProbeMatches answer to `relatesTo` with the given XAddrs and Scopes texts (written as
    // they are: the scopes are percent-encoded by the caller as cameras do), padded with an XML
    // comment to at least `size` bytes.
    [[nodiscard]] static QByteArray probeMatches(const QString &relatesTo, const QString &xaddrs, const QString &scopes,
                                                 qsizetype size = 0);
    // The announcements a camera multicasts when it joins or leaves ("Hello", "Bye").
    [[nodiscard]] static QByteArray announcement(const QString &kind, const QString &xaddrs, const QString &scopes);

signals:
    void probed();

private:
    void _read();
    void _send(const QByteArray &datagram, const QHostAddress &to, quint16 port);

    Answers _answers;
    QUdpSocket _socket;
    QUdpSocket _answerSocket;
    QList<DiscoveryProbe> _probes;
    int _answered = 0;
    bool _held = false;
    struct Held {
        QByteArray datagram;
        QHostAddress to;
        quint16 port;
    };
    QList<Held> _kept;
    int _sent = 0;
};

} // namespace beamup::test
