/*
 * Plays a camera's side of WS-Discovery over UDP. Each datagram on the multicast socket goes
 * through read, which checks it as a Probe; the probe is recorded, and one without a fault is
 * passed with its answer index to the Answers callback, whose datagrams go to _send. _send keeps
 * them while held, else writes them to the probe's sender from the answer socket when that is
 * bound, or from the listening socket. probeMatches and announcement build replies with message
 * and describe.
 */
#include "discovery_responder_peer.h"

#include <QHash>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <optional>

namespace beamup::test {

namespace {

const QString kSoap = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
const QString kAddressing = QStringLiteral("http://schemas.xmlsoap.org/ws/2004/08/addressing");
const QString kDiscovery = QStringLiteral("http://schemas.xmlsoap.org/ws/2005/04/discovery");
const QString kNetwork = QStringLiteral("http://www.onvif.org/ver10/network/wsdl");
const QString kDiscoveryUrn = QStringLiteral("urn:schemas-xmlsoap-org:ws:2005:04:discovery");

// Writes a SOAP envelope whose header has a fresh MessageID, RelatesTo when given and the Action
// under the discovery namespace, then lets body fill the Body.
QByteArray message(const QString &action, const QString &relatesTo, const std::function<void(QXmlStreamWriter &)> &body,
                   qsizetype size)
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    writer.writeStartDocument();
    writer.writeNamespace(kSoap, QStringLiteral("SOAP-ENV"));
    writer.writeNamespace(kAddressing, QStringLiteral("wsa"));
    writer.writeNamespace(kDiscovery, QStringLiteral("d"));
    writer.writeNamespace(kNetwork, QStringLiteral("dn"));
    writer.writeStartElement(kSoap, QStringLiteral("Envelope"));
    writer.writeStartElement(kSoap, QStringLiteral("Header"));
    writer.writeTextElement(kAddressing, QStringLiteral("MessageID"),
                            QStringLiteral("uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!relatesTo.isEmpty())
        writer.writeTextElement(kAddressing, QStringLiteral("RelatesTo"), relatesTo);
    writer.writeTextElement(kAddressing, QStringLiteral("Action"), kDiscovery + u'/' + action);
    writer.writeEndElement();
    writer.writeStartElement(kSoap, QStringLiteral("Body"));
    body(writer);
    // out.size() is what the writer has put out so far, and 64 bytes are left for the comment's
    // markers and the closing tags; size 0, or a message already long enough, adds nothing. E.g.
    // size 1000 with 600 bytes written gives a comment of 336 characters.
    const qsizetype padding = size - out.size() - 64;
    if (padding > 0)
        writer.writeComment(QString(padding, u'x'));
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return out;
}

// A fresh uuid as endpoint address makes every answer name a new endpoint; the type uses the dn
// prefix the envelope declared, and scopes and XAddrs are written as given.
void describe(QXmlStreamWriter &writer, const QString &xaddrs, const QString &scopes)
{
    writer.writeStartElement(kAddressing, QStringLiteral("EndpointReference"));
    writer.writeTextElement(kAddressing, QStringLiteral("Address"),
                            QStringLiteral("urn:uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    writer.writeEndElement();
    writer.writeTextElement(kDiscovery, QStringLiteral("Types"), QStringLiteral("dn:NetworkVideoTransmitter"));
    writer.writeTextElement(kDiscovery, QStringLiteral("Scopes"), scopes);
    writer.writeTextElement(kDiscovery, QStringLiteral("XAddrs"), xaddrs);
    writer.writeTextElement(kDiscovery, QStringLiteral("MetadataVersion"), QStringLiteral("1"));
}

} // namespace

DiscoveryResponderPeer::DiscoveryResponderPeer(Answers answers, QObject *parent)
    : QObject(parent)
    , _answers(std::move(answers))
{
    connect(&_socket, &QUdpSocket::readyRead, this, &DiscoveryResponderPeer::_read);
}

bool DiscoveryResponderPeer::start(const QString &interfaceName, const QHostAddress &answerFrom)
{
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(interfaceName);
    // ShareAddress and ReuseAddressHint let other sockets bind port 3702 as well; the group is
    // joined only on the named interface.
    if (!_socket.bind(QHostAddress(QHostAddress::AnyIPv4), 3702, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)
        || !_socket.joinMulticastGroup(QHostAddress(QStringLiteral("239.255.255.250")), interface)) {
        qWarning("the discovery responder could not start on %s: %s", qPrintable(interfaceName),
                 qPrintable(_socket.errorString()));
        return false;
    }
    // A null answerFrom leaves _answerSocket unbound, which is what makes _send fall back on the
    // listening socket.
    if (!answerFrom.isNull() && !_answerSocket.bind(answerFrom, 0)) {
        qWarning("the discovery responder could not answer from %s: %s", qPrintable(answerFrom.toString()),
                 qPrintable(_answerSocket.errorString()));
        return false;
    }
    return true;
}

DiscoveryProbe DiscoveryResponderPeer::read(const QByteArray &datagram)
{
    DiscoveryProbe probe;
    QXmlStreamReader reader(datagram);
    // The list starts with one empty map for the document level, so scopes.last() is always there.
    QList<QHash<QString, QString>> scopes{{}}; // namespace prefixes in force, per open element
    QStringList path;
    std::optional<QString> to;
    QString action, types, probeScopes;
    QHash<QString, QString> typesPrefixes;
    QStringList badMustUnderstand;
    bool isProbe = false;

    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Each start element inherits its parent's prefixes and adds its own declarations, so
            // a prefix in Types resolves as declared where Types stands.
            QHash<QString, QString> prefixes = scopes.last();
            for (const QXmlStreamNamespaceDeclaration &declaration : reader.namespaceDeclarations())
                prefixes.insert(declaration.prefix().toString(), declaration.namespaceUri().toString());
            scopes.append(prefixes);
            // Elements are keyed "namespace|local name" and joined with '/' into a path, so the
            // checks below match by namespace whatever prefix the message used.
            const QString name = reader.namespaceUri().toString() + u'|' + reader.name().toString();
            path.append(name);
            // SOAP reads the flag as a boolean: "true", "1", "false" or "0".
            const QStringView must = reader.attributes().value(kSoap, QStringLiteral("mustUnderstand"));
            if (!must.isNull() && must != u"true" && must != u"1" && must != u"false" && must != u"0")
                badMustUnderstand.append(reader.name().toString());
            const QString at = path.join(u'/');
            const QString header = kSoap + QStringLiteral("|Envelope/") + kSoap + QStringLiteral("|Header/") + kAddressing;
            const QString body = kSoap + QStringLiteral("|Envelope/") + kSoap + QStringLiteral("|Body/") + kDiscovery
                + QStringLiteral("|Probe");
            // Only the root must be the SOAP 1.2 Envelope; this fault is returned after parsing,
            // before the header checks.
            if (path.size() == 1 && name != kSoap + QStringLiteral("|Envelope"))
                probe.fault = QStringLiteral("not a SOAP 1.2 envelope");
            // Header fields match only directly under Envelope/Header in the addressing namespace,
            // and Probe only directly under Envelope/Body.
            if (at == header + QStringLiteral("|MessageID")) {
                probe.messageId = reader.readElementText();
            } else if (at == header + QStringLiteral("|To")) {
                to = reader.readElementText();
            } else if (at == header + QStringLiteral("|Action")) {
                action = reader.readElementText();
            } else if (at == body) {
                isProbe = true;
            } else if (at == body + u'/' + kDiscovery + QStringLiteral("|Types")) {
                typesPrefixes = scopes.last();
                types = reader.readElementText();
            } else if (at == body + u'/' + kDiscovery + QStringLiteral("|Scopes")) {
                probeScopes = reader.readElementText();
            }
            // readElementText leaves the reader on the element's end, which the branch below then
            // never sees, so scope and path are popped here.
            if (reader.isEndElement()) { // readElementText stopped on the element's end
                scopes.removeLast();
                path.removeLast();
            }
        } else if (reader.isEndElement()) {
            scopes.removeLast();
            path.removeLast();
        }
    }

    // A camera is a video transmitter and an ONVIF device: it answers a probe for either type,
    // its prefix as the message declared it, or for any type when the probe names none.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // A blank Types matches any camera; else one listed type must match. E.g.
    // "dn:NetworkVideoTransmitter" with dn declared as the network namespace matches, and a type
    // without prefix takes the default namespace, kept under the empty prefix.
    bool ours = types.trimmed().isEmpty();
    for (const QString &type : types.split(blanks, Qt::SkipEmptyParts)) {
        const QString ns = typesPrefixes.value(type.contains(u':') ? type.section(u':', 0, 0) : QString());
        const QString local = type.section(u':', -1);
        ours = ours || (local == u"NetworkVideoTransmitter" && ns == kNetwork)
               || (local == u"Device" && ns == QStringLiteral("http://www.onvif.org/ver10/device/wsdl"));
    }
    // Every ONVIF camera's scopes begin with the ONVIF scope; other scopes it can't tell.
    const QStringList asked = probeScopes.split(blanks, Qt::SkipEmptyParts);
    // all_of is true for an empty list, so a probe with no Scopes matches; any scope but the ONVIF
    // one, with or without its trailing slash, fails.
    const bool scopesMatch = std::ranges::all_of(asked, [](const QString &scope) {
        return scope == u"onvif://www.onvif.org" || scope == u"onvif://www.onvif.org/";
    });
    // An XML error replaces an envelope fault and is returned at once.
    if (reader.hasError())
        probe.fault = QStringLiteral("malformed XML: ") + reader.errorString();
    // Past parsing, the first failing check names the fault, in this order: MessageID,
    // mustUnderstand, To, Action with a Probe body, Types, Scopes.
    if (!probe.fault.isEmpty())
        return probe;
    // Any MessageID will do, as it does for cameras; without one there is nothing to relate to.
    if (probe.messageId.trimmed().isEmpty())
        probe.fault = QStringLiteral("no MessageID");
    else if (!badMustUnderstand.isEmpty())
        probe.fault = QStringLiteral("mustUnderstand that is no boolean on ") + badMustUnderstand.join(u' ');
    else if (to && to->trimmed() != kDiscoveryUrn)
        probe.fault = QStringLiteral("To ") + *to;
    else if (action.trimmed() != kDiscovery + QStringLiteral("/Probe") || !isProbe)
        probe.fault = QStringLiteral("Action ") + action;
    else if (!ours)
        probe.fault = QStringLiteral("Types ") + types;
    else if (!scopesMatch)
        probe.fault = QStringLiteral("Scopes ") + probeScopes;
    return probe;
}

// Holding is turned off first, so _send writes the kept datagrams instead of keeping them again;
// std::exchange empties _kept and they go in the order kept.
void DiscoveryResponderPeer::release()
{
    _held = false;
    for (const Held &kept : std::exchange(_kept, {}))
        _send(kept.datagram, kept.to, kept.port);
}

void DiscoveryResponderPeer::_read()
{
    // Drains every pending datagram on each readyRead; every probe is recorded and signalled,
    // faulty or not, but only fault-free ones are answered and counted.
    while (_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _socket.receiveDatagram();
        DiscoveryProbe probe = read(datagram.data());
        probe.sender = datagram.senderAddress();
        probe.senderPort = quint16(datagram.senderPort());
        _probes.append(probe);
        if (probe.fault.isEmpty()) {
            for (const QByteArray &answer : _answers(probe, _answered))
                _send(answer, probe.sender, probe.senderPort);
            // The index moves on even when the callback gives no datagram.
            ++_answered;
        }
        emit probed();
    }
}

void DiscoveryResponderPeer::_send(const QByteArray &datagram, const QHostAddress &to, quint16 port)
{
    // A kept datagram holds its destination, so release sends it where the probe came from.
    if (_held) {
        _kept.append({datagram, to, port});
        return;
    }
    QUdpSocket &socket = _answerSocket.state() == QAbstractSocket::BoundState ? _answerSocket : _socket;
    // Only a datagram written whole counts in _sent; a short or failed write is logged.
    if (socket.writeDatagram(datagram, to, port) == datagram.size())
        ++_sent;
    else
        qWarning("the discovery responder could not answer: %s", qPrintable(socket.errorString()));
}

// One ProbeMatch inside ProbeMatches, related to the MessageID given as relatesTo.
QByteArray DiscoveryResponderPeer::probeMatches(const QString &relatesTo, const QString &xaddrs, const QString &scopes,
                                                qsizetype size)
{
    return message(QStringLiteral("ProbeMatches"), relatesTo, [&](QXmlStreamWriter &writer) {
        writer.writeStartElement(kDiscovery, QStringLiteral("ProbeMatches"));
        writer.writeStartElement(kDiscovery, QStringLiteral("ProbeMatch"));
        describe(writer, xaddrs, scopes);
        writer.writeEndElement();
        writer.writeEndElement();
    }, size);
}

// kind names both the action and the body element; there is no RelatesTo and no padding.
QByteArray DiscoveryResponderPeer::announcement(const QString &kind, const QString &xaddrs, const QString &scopes)
{
    return message(kind, QString(), [&](QXmlStreamWriter &writer) {
        writer.writeStartElement(kDiscovery, kind);
        describe(writer, xaddrs, scopes);
        writer.writeEndElement();
    }, 0);
}

} // namespace beamup::test
