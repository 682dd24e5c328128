/*
 * Searches the local networks for ONVIF cameras. find sends a WS-Discovery probe by multicast from
 * the wildcard address and from each non-loopback IPv4 address, sends it again halfway through the
 * wait, and returns the cameras sorted by label once the wait is over. Each answer goes through
 * parse, which takes the device address from the first usable XAddrs entry and percent-decodes the
 * scopes. From the name and hardware scopes it builds the camera's name and guesses its brand. A
 * Search owns the sockets and the answers of one find; answers are keyed by camera address, so
 * later answers for an address already found are dropped.
 */
#include "services/cameras/camera_discovery.h"

#include "core/log.h"
#include "core/owner_watch.h"
#include "platform/local_addresses.h"

#include <QMap>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUdpSocket>

#include <algorithm>
#include <memory>
#include <vector>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("netcam");

// An XAddrs element, any namespace prefix, no attributes; group 1 is its text.
const QRegularExpression &xaddrsPattern()
{
    static const QRegularExpression pattern(QStringLiteral("<[\\w-]*:?XAddrs>([^<]*)<"));
    return pattern;
}

// A Scopes element, any namespace prefix and attributes; group 1 is its text.
const QRegularExpression &scopesPattern()
{
    // Unlike XAddrs, attributes are allowed here, because the tag may carry attributes such as
    // MatchBy.
    static const QRegularExpression pattern(QStringLiteral("<[\\w-]*:?Scopes[^>]*>([^<]*)<"));
    return pattern;
}

const QRegularExpression &whiteSpace()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+"));
    return pattern;
}

// Any character that is not a hexadecimal digit gives -1, which decodeComponent treats as a broken
// escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// URI component decoding that refuses what it can't read: a "%" without two hexadecimal digits,
// or escapes that are no UTF-8. A "+" stays a plus.
std::optional<QString> decodeComponent(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // Both digits must lie inside the text: for "a%41", i=1 reads 4 and 1, appends 0x41 ("A")
        // and skips to the end; a trailing "%4" gives -1 and refuses the text.
        const int high = i + 2 < in.size() ? hexValue(in[i + 1]) : -1;
        const int low = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        // Bytes are collected raw, so a multi-byte escape such as "%C3%A9" is only turned into
        // characters by the UTF-8 decoding below.
        out += char(high * 16 + low);
        i += 2;
    }
    // Invalid UTF-8 sets hasError, and the whole component is refused instead of being kept with
    // replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(out);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// The value of the ONVIF scope `key` ("name", "hardware") among the decoded scopes: the rest of
// the first scope that begins with its prefix (letter case aside), "_" read as a blank.
QString scopeValue(const QStringList &scopes, const QString &key)
{
    const QString prefix = QStringLiteral("onvif://www.onvif.org/") + key + u'/';
    for (const QString &scope : scopes) {
        if (scope.startsWith(prefix, Qt::CaseInsensitive))
            return scope.mid(prefix.size()).replace(u'_', u' ').trimmed();
    }
    return {};
}

// The first device service address that names an IPv4 address or a host name, over http or https.
std::optional<QUrl> deviceService(const QString &text)
{
    // Only the first XAddrs element is read; its text is split on whitespace into candidate URLs.
    const QRegularExpressionMatch match = xaddrsPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    for (const QString &piece : match.captured(1).trimmed().split(whiteSpace(), Qt::SkipEmptyParts)) {
        const QUrl uri(piece, QUrl::StrictMode);
        if (!uri.isValid() || (uri.scheme() != u"http" && uri.scheme() != u"https"))
            continue;
        if (!uri.host().isEmpty() && !uri.host().contains(u':'))
            return uri;
    }
    return std::nullopt;
}

// The sockets and answers of one search; the sockets go with it.
struct Search {
    // Keyed by camera address, so the first answer for an address wins.
    QMap<QString, FoundCamera> found;
    std::vector<std::unique_ptr<QUdpSocket>> sockets;

    // Drains every datagram waiting on the socket; answers that parse refuses are dropped
    // silently.
    void read(QUdpSocket &socket)
    {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            const QString sender = datagram.senderAddress().toString();
            std::optional<FoundCamera> camera = CameraDiscovery::parse(QString::fromUtf8(datagram.data()), sender);
            if (!camera || found.contains(camera->address))
                continue;
            // A mismatch is only logged; the camera is still kept under the address its answer
            // names.
            if (camera->xaddr && camera->address != sender)
                Log::w(kTag, QStringLiteral("discovery answer from %1 names the device at %2").arg(sender, camera->address));
            found.insert(camera->address, *camera);
        }
    }

    // Opens a socket on `address` and sends the probe; false when any of it fails.
    bool open(const QHostAddress &address, const QByteArray &probe)
    {
        auto socket = std::make_unique<QUdpSocket>();
        QUdpSocket *raw = socket.get();
        // Port 0 takes any free port; the TTL of kMulticastHops limits how far the multicast probe
        // travels.
        bool ok = socket->bind(address, 0, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        if (ok) {
            socket->setSocketOption(QAbstractSocket::MulticastTtlOption, CameraDiscovery::kMulticastHops);
            QObject::connect(raw, &QUdpSocket::readyRead, raw, [this, raw] { read(*raw); });
            // Succeeds only when the whole probe was written as one datagram.
            ok = socket->writeDatagram(probe, CameraDiscovery::group(), CameraDiscovery::kPort) == probe.size();
        }
        // A socket that fails is destroyed when this returns and is never kept in sockets.
        if (!ok) {
            Log::w(kTag, QStringLiteral("discovery on %1: %2").arg(address.toString(), socket->errorString()));
            return false;
        }
        sockets.push_back(std::move(socket));
        return true;
    }

    // Answers that arrived since the last readyRead are collected before the sockets are
    // destroyed.
    void close()
    {
        // What has arrived by now still counts.
        for (const auto &socket : sockets)
            read(*socket);
        sockets.clear();
    }
};

} // namespace

QString FoundCamera::label() const
{
    return name.isEmpty() ? address : name + QStringLiteral(" (") + address + u')';
}

const QHostAddress &CameraDiscovery::group()
{
    static const QHostAddress address(QStringLiteral("239.255.255.250"));
    return address;
}

QCoro::Task<QList<FoundCamera>> CameraDiscovery::find(Clock &clock, QObject *owner)
{
    // After each sleep, the search ends with an empty list if owned reports the owner gone.
    const OwnerWatch owned(owner);
    const QByteArray probe = _probe().toUtf8();
    // The wildcard address comes first; a failed open for any address is only logged, and the
    // search goes on with the others.
    QList<QHostAddress> addresses{QHostAddress(QHostAddress::AnyIPv4)};
    for (const QHostAddress &address : localIpv4Addresses()) {
        if (!address.isLoopback())
            addresses.append(address);
    }

    Search search;
    for (const QHostAddress &address : std::as_const(addresses))
        search.open(address, probe);

    // The timeline: the first probe at 0 ms, a repeat at kHalfWait (1500 ms), and the sockets
    // close at 3000 ms.
    co_await clock.sleep(kHalfWait, owner);
    if (owned.gone())
        co_return {};
    for (const auto &socket : search.sockets)
        socket->writeDatagram(probe, group(), kPort); // a failed repeat changes nothing
    co_await clock.sleep(kHalfWait, owner);
    if (owned.gone())
        co_return {};
    search.close();

    // QMap yields the cameras in address order; the stable sort by label keeps that order for
    // equal labels.
    QList<FoundCamera> cameras = search.found.values();
    std::stable_sort(cameras.begin(), cameras.end(),
                     [](const FoundCamera &a, const FoundCamera &b) { return a.label() < b.label(); });
    Log::i(kTag, QStringLiteral("discovery found %1").arg(cameras.size()));
    co_return cameras;
}

std::optional<FoundCamera> CameraDiscovery::parse(const QString &text, const QString &sender)
{
    // A cheap first check: any text without "ProbeMatch" is no answer to the probe.
    if (!text.contains(QStringLiteral("ProbeMatch")))
        return std::nullopt;

    FoundCamera camera;
    camera.xaddr = deviceService(text);
    camera.address = camera.xaddr ? camera.xaddr->host() : sender;

    QStringList scopes;
    const QRegularExpressionMatch match = scopesPattern().match(text);
    const QString scopesText = match.hasMatch() ? match.captured(1) : QString();
    // A single undecodable scope rejects the whole answer.
    for (const QString &piece : scopesText.split(whiteSpace(), Qt::SkipEmptyParts)) {
        std::optional<QString> scope = decodeComponent(piece);
        if (!scope)
            return std::nullopt;
        scopes.append(*scope);
    }

    const QString name = scopeValue(scopes, QStringLiteral("name"));
    const QString hardware = scopeValue(scopes, QStringLiteral("hardware"));
    // Name "Front Door" with hardware "C200" gives "Front Door C200"; a name that already contains
    // the hardware stays as it is; an empty name takes the hardware alone.
    if (name.isEmpty())
        camera.name = hardware;
    else if (!hardware.isEmpty() && !name.contains(hardware))
        camera.name = name + u' ' + hardware;
    else
        camera.name = name;

    // The brand is matched against the name plus all decoded scopes.
    camera.brand = brandFrom(camera.name + u' ' + scopes.join(u' '));
    return camera;
}

const CameraBrand &CameraDiscovery::brandFrom(const QString &text)
{
    static const QList<std::pair<QStringList, QString>> rules{
        {{QStringLiteral("reolink")}, QStringLiteral("reolink")},
        {{QStringLiteral("tapo"), QStringLiteral("tp-link"), QStringLiteral("tplink"), QStringLiteral("tp-ipc")},
         QStringLiteral("tapo")},
        {{QStringLiteral("amcrest"), QStringLiteral("dahua")}, QStringLiteral("amcrest")},
        {{QStringLiteral("hikvision"), QStringLiteral("annke")}, QStringLiteral("hikvision")},
    };
    const QString lower = text.toLower();
    // Rules are tried in order on lowercase text, and the first rule with any matching word
    // decides; text matching words of two rules takes the earlier rule.
    for (const auto &[words, id] : rules) {
        if (std::ranges::any_of(words, [&](const QString &word) { return lower.contains(word); }))
            return CameraBrand::byId(id);
    }
    return CameraBrand::byId(QStringLiteral("other"));
}

QString CameraDiscovery::_probe()
{
    // A fresh ordinary generator per message; the identifier needs to be unique, not secret.
    QRandomGenerator random(QRandomGenerator::global()->generate());
    const auto digits = [&random](int count) {
        QString out;
        for (int i = 0; i < count; ++i)
            out += QChar::fromLatin1("0123456789abcdef"[random.bounded(16)]);
        return out;
    };
    // Random hex digits in the 8-4-4-4-12 layout of a version-4 UUID, with the third group
    // starting with "4" and the fourth with "a".
    const QString id = digits(8) + u'-' + digits(4) + QStringLiteral("-4") + digits(3) + QStringLiteral("-a") + digits(3)
        + u'-' + digits(12);

    // The new identifier fills the MessageID; the body asks only for NetworkVideoTransmitter
    // devices.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
               "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""
               " xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
               " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
               " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
               "<e:Header>"
               "<w:MessageID>uuid:%1</w:MessageID>"
               "<w:To e:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"
               "<w:Action e:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>"
               "</e:Header>"
               "<e:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></e:Body>"
               "</e:Envelope>")
        .arg(id);
}

} // namespace beamup
