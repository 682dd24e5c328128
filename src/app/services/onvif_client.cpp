/*
 * Asks an ONVIF camera for its RTSP stream addresses over SOAP. It reads the camera's clock, finds
 * its media service, lists its profiles, then asks for the stream address of the largest profile
 * and of the smallest. Answers are read with regular expressions that accept any namespace prefix,
 * not with an XML parser. The clock offset is the one piece of shared state: read first, it dates
 * each signed request in the camera's own time. Addresses naming an empty or loopback host are
 * given the camera's host, and any address on another host is left out.
 */
#include "services/onvif_client.h"

#include "core/log.h"
#include "services/http_client.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

namespace beamup {

namespace {

const QString kTag = QStringLiteral("onvif");

const QString kDeviceNs = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString kMediaNs = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");
const QString kSchemaNs = QStringLiteral("http://www.onvif.org/ver10/schema");

// The first match of `pattern` in `text`, the dot matching line ends too; group 1, or none.
std::optional<QString> firstGroup(const QString &pattern, const QString &text)
{
    // The pattern changes with each element name, so it is compiled on every call.
    const QRegularExpression expression(pattern, QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// The block of element `name`: its content, child elements and all.
QString blockPattern(const QString &name)
{
    // The lazy group ends the block at the first closing tag of that name.
    return OnvifClient::_tag2(name) + QStringLiteral("(.*?)") + OnvifClient::_end(name);
}

// A whole number with white space around it allowed.
std::optional<int> wholeNumber(const std::optional<QString> &text)
{
    // Allows only digits with an optional sign; a number beyond int range fails toInt and gives
    // none as well.
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    if (!text || !number.match(*text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Keeps only the first line, so a detail that spans several lines stays one log line.
QString firstLine(const QString &text) { return text.section(u'\n', 0, 0); }

// The text a failed request is logged with.
QString errorText(const AppError &error) { return error.detail.value_or(error.message); }

} // namespace

QString OnvifProfile::toString() const
{
    return token + u' ' + QString::number(width) + u'x' + QString::number(height);
}

OnvifClient::OnvifClient(QUrl device, QString user, QString password, Clock &clock, HttpClient &client)
    : _device(std::move(device))
    , _user(std::move(user))
    , _password(std::move(password))
    , _clock(clock)
    , _client(client)
{
}

QCoro::Task<std::optional<OnvifStreams>> OnvifClient::streams(QUrl device, QString user, QString password, Clock &clock)
{
    // One client per call: no connection, cookie or login outlives it.
    HttpClient http(clock, kTimeLimit);
    // Stream-address answers are small, so a larger answer is given up early.
    http.setAnswerLimit(kAnswerLimit);
    OnvifClient client(std::move(device), std::move(user), std::move(password), clock, http);

    // Read first and unsigned, so later signed calls carry the camera's time; if it fails, the
    // offset is left as it was and the calls go on.
    co_await client._readClock();

    const auto fail = [](const AppError &error) {
        Log::w(kTag, QStringLiteral("no stream addresses: ") + firstLine(errorText(error)));
        return std::optional<OnvifStreams>();
    };
    const Result<std::optional<QUrl>> media = co_await client._mediaService();
    if (!media)
        co_return fail(media.error());
    // A camera that names no media service is asked at its device address instead.
    const QUrl address = media->value_or(client._device);

    Result<QList<OnvifProfile>> profiles = co_await client._profiles(address);
    if (!profiles)
        co_return fail(profiles.error());
    // No profile with both a token and a video encoder configuration: no addresses, and nothing is
    // logged.
    if (profiles->isEmpty())
        co_return std::nullopt;
    // Sorted largest picture first, with ties kept in the camera's order; a profile without a size
    // counts as 0 and goes last. The area is computed in 64 bits.
    std::ranges::stable_sort(*profiles, std::greater{},
                             [](const OnvifProfile &p) { return qint64(p.width) * qint64(p.height); });

    const Result<std::optional<QString>> main = co_await client._streamUri(address, profiles->first().token);
    if (!main)
        co_return fail(main.error());
    // The camera answered but named no Uri, which also gives none.
    if (!*main)
        co_return std::nullopt;

    // The main address is worth having even when the lighter one can't be read.
    std::optional<QString> sub;
    // With a single profile there is no lighter stream, so sub stays none. Otherwise the last,
    // smallest profile is asked for, even when its size equals the first one's.
    if (profiles->size() >= 2) {
        const Result<std::optional<QString>> last = co_await client._streamUri(address, profiles->last().token);
        if (last)
            sub = *last;
        else
            Log::w(kTag, QStringLiteral("no lighter stream address: ") + firstLine(errorText(last.error())));
    }

    QStringList names;
    for (const OnvifProfile &profile : std::as_const(*profiles))
        names.append(profile.toString());
    Log::i(kTag, QStringLiteral("streams: ") + names.join(QStringLiteral(", ")));

    // A main address on another host gives no result at all, while a sub address on another host
    // only leaves sub out.
    const std::optional<QString> mainAddress = client._own(**main);
    if (!mainAddress)
        co_return std::nullopt;
    co_return OnvifStreams{.main = *mainAddress, .sub = sub ? client._own(*sub) : std::nullopt};
}

QCoro::Task<> OnvifClient::_readClock()
{
    // The false argument sends this call without the security header, since the offset it needs
    // isn't known yet.
    const Result<QString> answer =
        co_await _call(_device, QStringLiteral("<GetSystemDateAndTime xmlns=\"%1\"/>").arg(kDeviceNs), false);
    if (!answer)
        co_return;
    if (const std::optional<QDateTime> cameraTime = parseCameraTime(*answer))
        _clockOffset = std::chrono::milliseconds(_nowUtc().msecsTo(*cameraTime));
}

QCoro::Task<Result<std::optional<QUrl>>> OnvifClient::_mediaService()
{
    const Result<QString> answer = co_await _call(
        _device, QStringLiteral("<GetCapabilities xmlns=\"%1\"><Category>Media</Category></GetCapabilities>").arg(kDeviceNs));
    if (!answer)
        co_return errorOf(answer);
    co_return parseMediaAddress(*answer);
}

QCoro::Task<Result<QList<OnvifProfile>>> OnvifClient::_profiles(QUrl media)
{
    const Result<QString> answer = co_await _call(media, QStringLiteral("<GetProfiles xmlns=\"%1\"/>").arg(kMediaNs));
    if (!answer)
        co_return errorOf(answer);
    co_return parseProfiles(*answer);
}

QCoro::Task<Result<std::optional<QString>>> OnvifClient::_streamUri(QUrl media, QString token)
{
    const QString body = QStringLiteral("<GetStreamUri xmlns=\"%1\"><StreamSetup>"
                                        "<Stream xmlns=\"%2\">RTP-Unicast</Stream>"
                                        "<Transport xmlns=\"%2\"><Protocol>RTSP</Protocol></Transport>"
                                        "</StreamSetup><ProfileToken>%3</ProfileToken></GetStreamUri>")
                             .arg(kMediaNs, kSchemaNs, _escape(token));
    const Result<QString> answer = co_await _call(media, body);
    if (!answer)
        co_return errorOf(answer);
    co_return parseStreamUri(*answer);
}

QCoro::Task<Result<QString>> OnvifClient::_call(QUrl uri, QString body, bool login)
{
    // Each signed call builds a fresh header with its own nonce and time stamp.
    const QString header = login ? _security() : QString();
    HttpRequest request{.method = "POST",
                        .url = std::move(uri),
                        .headers = {{"Content-Type", "application/soap+xml; charset=utf-8"}},
                        .body = envelope(body, header).toUtf8()};
    const Result<HttpReply> reply = co_await _client.send(std::move(request));
    if (!reply)
        co_return errorOf(reply);
    QString text = QString::fromUtf8(reply->body);
    // Checked before the status, so a fault with another status whose body names NotAuthorized
    // also reads as refused.
    if (reply->status == 401 || text.contains(QStringLiteral("NotAuthorized")))
        co_return Err::of(OnvifRefused::kText);
    // Any other status than 200 is an error named only by that status.
    if (reply->status != 200)
        co_return Err::of(QStringLiteral("HTTP %1").arg(reply->status));
    co_return text;
}

QString OnvifClient::_security() const
{
    QByteArray nonce(16, Qt::Uninitialized);
    // Fills the 16 bytes as four 32-bit words from the system's random source.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(nonce.data()), nonce.size() / 4);
    // The Created stamp is the PC's time moved by the camera's offset.
    return securityHeader(_user, _password, nonce, stamp(_nowUtc().addMSecs(_clockOffset.count())));
}

std::optional<QString> OnvifClient::_own(const QString &address) const
{
    const QString fixed = fixHost(address, _device.host());
    const QUrl url(fixed, QUrl::StrictMode);
    // Compared with the device's host exactly, after loopback or empty hosts were replaced.
    if (url.isValid() && url.host() == _device.host())
        return fixed;
    Log::w(kTag, QStringLiteral("stream address on another host than the camera's left out: %1")
                     .arg(url.isValid() ? url.host() : QStringLiteral("unreadable")));
    return std::nullopt;
}

QDateTime OnvifClient::_nowUtc() const { return _clock.now().toUTC(); }

QString OnvifClient::envelope(const QString &body, const QString &header)
{
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                  "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">");
    // An empty header leaves the Header element out, as the unsigned clock request needs.
    if (!header.isEmpty())
        text += QStringLiteral("<s:Header>") + header + QStringLiteral("</s:Header>");
    return text + QStringLiteral("<s:Body>") + body + QStringLiteral("</s:Body></s:Envelope>");
}

QString OnvifClient::securityHeader(const QString &user, const QString &password, const QByteArray &nonce,
                                    const QString &created)
{
    // The user name is escaped for XML, the nonce goes out in Base64, and the password travels
    // only as its digest.
    return QStringLiteral(
               "<Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
               " s:mustUnderstand=\"1\"><UsernameToken>"
               "<Username>%1</Username>"
               "<Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
               "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">%2</Password>"
               "<Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
               "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">%3</Nonce>"
               "<Created xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
               "oasis-200401-wss-wssecurity-utility-1.0.xsd\">%4</Created>"
               "</UsernameToken></Security>")
        .arg(_escape(user), passwordDigest(nonce, created, password), QString::fromLatin1(nonce.toBase64()), created);
}

QString OnvifClient::passwordDigest(const QByteArray &nonce, const QString &created, const QString &password)
{
    // Digest = Base64(SHA-1(raw nonce bytes + Created text + password)); the hash takes the raw
    // nonce, not its Base64 text.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(nonce);
    hash.addData(created.toUtf8());
    hash.addData(password.toUtf8());
    return QString::fromLatin1(hash.result().toBase64());
}

QString OnvifClient::stamp(const QDateTime &time)
{
    // Milliseconds are cut at the dot, and any Z is moved to the end, so the stamp reads to the
    // second with exactly one trailing Z.
    QString text = time.toUTC().toString(Qt::ISODateWithMs);
    const qsizetype dot = text.indexOf(u'.');
    if (dot >= 0)
        text.truncate(dot);
    return text.remove(u'Z') + u'Z';
}

std::optional<QDateTime> OnvifClient::parseCameraTime(const QString &text)
{
    // Only the UTCDateTime block is read; a local time elsewhere in the answer is ignored.
    const std::optional<QString> utc = firstGroup(blockPattern(QStringLiteral("UTCDateTime")), text);
    if (!utc)
        return std::nullopt;
    const auto part = [&](const char *name) { return wholeNumber(_first(*utc, QString::fromLatin1(name))); };
    const std::optional<int> year = part("Year"), month = part("Month"), day = part("Day");
    const std::optional<int> hour = part("Hour"), minute = part("Minute"), second = part("Second");
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;

    // Every unit carries into the next, as a clock past 23:59:60 would.
    const QDate date = QDate(*year, 1, 1).addMonths(*month - 1).addDays(qint64(*day) - 1);
    const qint64 seconds = qint64(*hour) * 3600 + qint64(*minute) * 60 + *second;
    const QDateTime time = QDateTime(date, QTime(0, 0), Qt::UTC).addSecs(seconds);
    // A year QDate can't hold makes the time invalid, which gives none.
    if (!time.isValid())
        return std::nullopt;
    return time;
}

std::optional<QUrl> OnvifClient::parseMediaAddress(const QString &text)
{
    const std::optional<QString> media = firstGroup(blockPattern(QStringLiteral("Media")), text);
    if (!media)
        return std::nullopt;
    const std::optional<QString> address = _first(*media, QStringLiteral("XAddr"));
    if (!address)
        return std::nullopt;
    // Unescaped, then parsed strictly; an empty or unreadable address gives none, and the caller
    // falls back to the device address.
    const QUrl url(_unescape(address->trimmed()), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

QList<OnvifProfile> OnvifClient::parseProfiles(const QString &text)
{
    // Group 1 is the opening tag alone, so the token is read from its attributes only, and group 2
    // is the profile's content.
    static const QRegularExpression profilePattern(
        QStringLiteral("(") + _tag2(QStringLiteral("Profiles")) + QStringLiteral(")(.*?)") + _end(QStringLiteral("Profiles")),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tokenPattern(QStringLiteral("\\btoken\\s*=\\s*\"([^\"]*)\""));

    QList<OnvifProfile> profiles;
    for (const QRegularExpressionMatch &match : profilePattern.globalMatch(text)) {
        const QRegularExpressionMatch token = tokenPattern.match(match.captured(1));
        // A profile without a token or a video encoder configuration is skipped.
        if (!token.hasMatch() || token.captured(1).isEmpty())
            continue;
        const std::optional<QString> video =
            firstGroup(blockPattern(QStringLiteral("VideoEncoderConfiguration")), match.captured(2));
        if (!video)
            continue;
        // A missing or non-numeric width or height becomes 0.
        profiles.append({.token = _unescape(token.captured(1)),
                         .width = wholeNumber(_first(*video, QStringLiteral("Width"))).value_or(0),
                         .height = wholeNumber(_first(*video, QStringLiteral("Height"))).value_or(0)});
    }
    return profiles;
}

std::optional<QString> OnvifClient::parseStreamUri(const QString &text)
{
    // The Uri is searched inside the MediaUri block when there is one, else anywhere in the
    // answer.
    const QString scope = firstGroup(blockPattern(QStringLiteral("MediaUri")), text).value_or(text);
    const std::optional<QString> uri = _first(scope, QStringLiteral("Uri"));
    if (!uri)
        return std::nullopt;
    return _unescape(uri->trimmed());
}

QString OnvifClient::fixHost(const QString &address, const QString &host)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return address;
    const QString current = url.host();
    if (current == host
        || (!current.isEmpty() && current != u"0.0.0.0" && current != u"localhost" && !current.startsWith(u"127.")))
        return address;

    // Only the host's characters change; the rest of the address stays as the camera wrote it.
    const QString written = host.contains(u':') && !host.startsWith(u'[') ? u'[' + host + u']' : host;
    const qsizetype scheme = address.indexOf(u':');
    if (!address.mid(scheme + 1).startsWith(QStringLiteral("//")))
        return address.left(scheme + 1) + QStringLiteral("//") + written + address.mid(scheme + 1);
    const qsizetype authority = scheme + 3;
    qsizetype authorityEnd = address.size();
    // The authority ends at the first /, ? or # after it, or at the end of the address.
    for (const QChar end : {u'/', u'?', u'#'}) {
        const qsizetype at = address.indexOf(end, authority);
        if (at >= 0)
            authorityEnd = std::min(authorityEnd, at);
    }
    const qsizetype at = address.lastIndexOf(u'@', authorityEnd - 1);
    const qsizetype hostStart = at >= authority ? at + 1 : authority;
    qsizetype hostEnd = authorityEnd;
    // A bracketed host ends just after its closing bracket, so its own colons aren't read as a
    // port.
    if (address.mid(hostStart, authorityEnd - hostStart).startsWith(u'[')) {
        hostEnd = address.indexOf(u']', hostStart) + 1;
    } else {
        const qsizetype colon = address.indexOf(u':', hostStart);
        if (colon >= 0 && colon < authorityEnd)
            hostEnd = colon;
    }
    return address.left(hostStart) + written + address.mid(hostEnd);
}

QString OnvifClient::_escape(const QString &text)
{
    QString out = text;
    // & is replaced first, so the entities added after it aren't escaped a second time.
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

QString OnvifClient::_unescape(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    out.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    out.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    out.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    // &amp; is replaced last, so &amp;lt; becomes &lt; and not <.
    out.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return out;
}

std::optional<QString> OnvifClient::_first(const QString &text, const QString &name)
{
    // [^<]* takes text only: an element holding child elements gives none.
    return firstGroup(_tag2(name) + QStringLiteral("([^<]*)") + _end(name), text);
}

// Takes any namespace prefix and any attributes; \b keeps Media from matching MediaUri.
QString OnvifClient::_tag2(const QString &name) { return QStringLiteral("<(?:[\\w-]+:)?") + name + QStringLiteral("\\b[^>]*>"); }

// A closing tag with any prefix, and no white space before its >.
QString OnvifClient::_end(const QString &name) { return QStringLiteral("</(?:[\\w-]+:)?") + name + u'>'; }

} // namespace beamup
