/*
 * Plays an ONVIF camera over local HTTP: each request body is parsed into elements keyed by their
 * path of local names, its WS-Security UsernameToken digest login is checked, and a SOAP 1.2
 * response or fault is built as text. _answer records each call, with its operation, login result
 * and refusal reason, and emits called before returning. The public setup steers the answers: one
 * body for everything, a faulting, hanging or incomplete clock, the kind of refusal, operations
 * that hang, never end or are huge, whether a media service exists, the profiles and a token that
 * fails. Nonces already seen are remembered so that reuse is refused.
 */
#include "onvif_device_peer.h"

#include <QCryptographicHash>
#include <QHash>
#include <QXmlStreamReader>

namespace beamup::test {

namespace {

// Requests must use these exact namespace URIs; SoapRequest::text reads an element in another
// namespace as missing.
const QString kSoap = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
const QString kDevice = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString kMedia = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");
const QString kSchema = QStringLiteral("http://www.onvif.org/ver10/schema");
const QString kSecext = QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
const QString kUtility = QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd");
const QString kDigestType =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest");
const QString kBase64Type =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary");
const QByteArray kDevicePath = "/onvif/device_service";
const QByteArray kMediaPath = "/onvif/media";

// One element of a request: its namespace, text and attributes.
struct Element {
    QString ns;
    QString text;
    QXmlStreamAttributes attributes;
};

// A request read with QXmlStreamReader: each element under its path of local names
// ("Envelope/Header/Security"), the first of a name kept.
struct SoapRequest {
    // Set when the XML is malformed or its Envelope isn't in the SOAP 1.2 namespace; empty
    // otherwise.
    QString error;
    QHash<QString, Element> elements;
    // Every element under its path, repeated ones too.
    QHash<QString, QList<Element>> everyElement;
    // The local name of the first element under Body, e.g. "GetProfiles"; operationNs is checked
    // against the service before an operation is answered.
    QString operation;
    QString operationNs;

    // Null when no element had that path.
    [[nodiscard]] const Element *at(const QString &path) const
    {
        const auto found = elements.constFind(path);
        return found == elements.cend() ? nullptr : &*found;
    }
    // The text of an element in namespace `ns`, or none when it's missing or in another namespace.
    [[nodiscard]] std::optional<QString> text(const QString &path, const QString &ns) const
    {
        const Element *element = at(path);
        if (!element || element->ns != ns)
            return std::nullopt;
        return element->text;
    }
};

// Keeps a stack of open local names beside a stack of Elements; text goes into the innermost open
// element and each element is filed under its joined path at its end tag, so children are filed
// before their parent.
SoapRequest readRequest(const QByteArray &body)
{
    SoapRequest request;
    QXmlStreamReader reader(body);
    QStringList path;
    QList<Element> open;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            path.append(reader.name().toString());
            open.append({reader.namespaceUri().toString(), {}, reader.attributes()});
            // Depth three with Body second is the operation element; only the first such element
            // is taken.
            if (path.size() == 3 && path[1] == u"Body" && request.operation.isEmpty()) {
                request.operation = reader.name().toString();
                request.operationNs = reader.namespaceUri().toString();
            }
        } else if (reader.isCharacters() && !open.isEmpty()) {
            // Text pieces split by child elements join, e.g. "a<x/>b" gives the parent "ab"; the
            // child's text stays in the child.
            open.last().text += reader.text();
        } else if (reader.isEndElement()) {
            const QString key = path.join(u'/');
            if (!request.elements.contains(key))
                request.elements.insert(key, open.last());
            request.everyElement[key].append(open.last());
            path.removeLast();
            open.removeLast();
        }
    }
    // An XML error is reported in preference to a missing envelope.
    if (reader.hasError())
        request.error = reader.errorString();
    else if (!request.at(QStringLiteral("Envelope")) || request.at(QStringLiteral("Envelope"))->ns != kSoap)
        request.error = QStringLiteral("not a SOAP 1.2 envelope");
    return request;
}

// & goes first, or the & of the entities added after it would be escaped again.
QString escaped(QString text)
{
    return text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"))
        .replace(u'"', QStringLiteral("&quot;"))
        .replace(u'\'', QStringLiteral("&apos;"));
}

// Declares the env, tds, trt, tt and ter prefixes that every body built below uses; the Header is
// always empty.
QByteArray envelope(const QString &body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<env:Envelope xmlns:env=\"%1\" xmlns:tds=\"%2\" xmlns:trt=\"%3\" xmlns:tt=\"%4\"\n"
                          "    xmlns:ter=\"http://www.onvif.org/ver10/error\">\n"
                          "  <env:Header/>\n"
                          "  <env:Body>\n%5\n  </env:Body>\n"
                          "</env:Envelope>\n")
        .arg(kSoap, kDevice, kMedia, kSchema, body)
        .toUtf8();
}

LocalHttpResponse soap(int status, const QString &body)
{
    return LocalHttpResponse::plain(status, {{"Content-Type", "application/soap+xml; charset=utf-8"}}, envelope(body));
}

LocalHttpResponse fault(int status, const QString &code, const QString &subcode, const QString &reason)
{
    return soap(status, QStringLiteral("    <env:Fault>\n"
                                       "      <env:Code>\n"
                                       "        <env:Value>env:%1</env:Value>\n"
                                       "        <env:Subcode><env:Value>%2</env:Value></env:Subcode>\n"
                                       "      </env:Code>\n"
                                       "      <env:Reason><env:Text xml:lang=\"en\">%3</env:Text></env:Reason>\n"
                                       "    </env:Fault>")
                            .arg(code, subcode, escaped(reason)));
}

// Without withSecond the Time has no Second, an incomplete time; the Second value has blanks
// around it, so a reader must trim it. The first arg fills both %1, the element's name.
QString dateTime(const char *name, const QDateTime &time, bool withSecond)
{
    return QStringLiteral("        <tt:%1>\n"
                          "          <tt:Time>\n"
                          "            <tt:Hour>%2</tt:Hour>\n"
                          "            <tt:Minute>%3</tt:Minute>\n%4"
                          "          </tt:Time>\n"
                          "          <tt:Date><tt:Year>%5</tt:Year><tt:Month>%6</tt:Month><tt:Day>%7</tt:Day></tt:Date>\n"
                          "        </tt:%1>\n")
        .arg(QString::fromLatin1(name))
        .arg(time.time().hour())
        .arg(time.time().minute())
        .arg(withSecond ? QStringLiteral("            <tt:Second> %1 </tt:Second>\n").arg(time.time().second()) : QString())
        .arg(time.date().year())
        .arg(time.date().month())
        .arg(time.date().day());
}

} // namespace

// The server calls _answer for each request, so every answer reads setup as it is at that moment.
OnvifDevicePeer::OnvifDevicePeer(Clock &clock, QString user, QString password, QObject *parent)
    : QObject(parent)
    , _clock(clock)
    , _user(std::move(user))
    , _password(std::move(password))
    , _server([this](const LocalHttpRequest &request) { return _answer(request); })
{
}

QUrl OnvifDevicePeer::deviceUrl() const { return _server.url(QString::fromLatin1(kDevicePath)); }

QUrl OnvifDevicePeer::mediaUrl() const { return _server.url(QString::fromLatin1(kMediaPath)); }

// The test clock in UTC shifted by setup.skew, e.g. a skew of 30 s puts the camera 30 s ahead; the
// clock reply and the Created check both use it.
QDateTime OnvifDevicePeer::deviceTime() const { return _clock.now().toUTC().addSecs(setup.skew.count()); }

// The operations in the order the calls arrived.
QStringList OnvifDevicePeer::operations() const
{
    QStringList names;
    for (const OnvifDeviceCall &call : _calls)
        names.append(call.operation);
    return names;
}

LocalHttpResponse OnvifDevicePeer::_answer(const LocalHttpRequest &request)
{
    const SoapRequest soapRequest = readRequest(request.body);
    OnvifDeviceCall call;
    call.path = request.path();
    call.body = request.body;
    call.contentType = request.header("Content-Type").value_or(QByteArray());
    call.httpAuthorization = request.header("Authorization").has_value();
    call.operation = soapRequest.operation;

    // What to answer once the call is recorded.
    const auto answer = [&](LocalHttpResponse response) {
        _calls.append(call);
        emit called();
        return response;
    };
    // A request that isn't POST gets the same fault, its refusal then ending after "unreadable: ".
    if (!soapRequest.error.isEmpty() || request.method != "POST") {
        call.refusal = QStringLiteral("unreadable: ") + soapRequest.error;
        return answer(fault(400, QStringLiteral("Sender"), QStringLiteral("ter:WellFormed"), call.refusal));
    }

    // The login: every operation but the clock needs one.
    const QString token = QStringLiteral("Envelope/Header/Security/UsernameToken/");
    const Element *security = soapRequest.at(QStringLiteral("Envelope/Header/Security"));
    // loggedIn only means a UsernameToken was sent; whether it was right is call.accepted.
    call.loggedIn = security && soapRequest.at(token.chopped(1));
    if (call.loggedIn) {
        const Element *password = soapRequest.at(token + QStringLiteral("Password"));
        const Element *nonce = soapRequest.at(token + QStringLiteral("Nonce"));
        call.user = soapRequest.text(token + QStringLiteral("Username"), kSecext).value_or(QString());
        call.created = soapRequest.text(token + QStringLiteral("Created"), kUtility).value_or(QString());
        // A nonce that isn't valid Base64 decodes to a failed result and a missing Nonce to empty
        // bytes; both are refused below.
        const auto nonceBytes = QByteArray::fromBase64Encoding(nonce ? nonce->text.toLatin1() : QByteArray(),
                                                               QByteArray::AbortOnBase64DecodingErrors);
        // The expected PasswordDigest is Base64 of SHA-1 over the decoded nonce bytes, the Created
        // text and the password, in that order.
        QCryptographicHash digest(QCryptographicHash::Sha1);
        digest.addData(*nonceBytes);
        digest.addData(call.created.toUtf8());
        digest.addData(_password.toUtf8());
        const QDateTime created = QDateTime::fromString(call.created, Qt::ISODate);
        // mustUnderstand is read in the SOAP envelope namespace and must be "1" or "true".
        const QString must = security->attributes.value(kSoap, QStringLiteral("mustUnderstand")).toString();

        // Only the first failing check is stored, e.g. a wrong user with a wrong digest reports
        // the user.
        if (security->ns != kSecext || (must != u"1" && must != u"true"))
            call.refusal = QStringLiteral("Security header");
        else if (call.user != _user)
            call.refusal = QStringLiteral("user ") + call.user;
        else if (!password || password->ns != kSecext || password->attributes.value(QStringLiteral("Type")) != kDigestType)
            call.refusal = QStringLiteral("password type");
        else if (!nonce || !nonceBytes || nonceBytes.decoded.isEmpty()
                 || nonce->attributes.value(QStringLiteral("EncodingType")) != kBase64Type)
            call.refusal = QStringLiteral("nonce");
        else if (password->text != QString::fromLatin1(digest.result().toBase64()))
            call.refusal = QStringLiteral("digest");
        else if (!created.isValid() || created.timeSpec() != Qt::UTC || std::abs(created.secsTo(deviceTime())) > 5)
            call.refusal = QStringLiteral("created ") + call.created;
        else if (_nonces.contains(*nonceBytes))
            call.refusal = QStringLiteral("nonce used before");
        // accepted stays false, as the call starts, for a request without a token.
        call.accepted = call.refusal.isEmpty();
        // Every nonce a token brings is remembered, even one of a refused login, so sending it
        // again is refused as "nonce used before".
        _nonces.insert(*nonceBytes);
    }

    // everyBody replaces every answer, ahead of the clock and the login refusal.
    if (!setup.everyBody.isEmpty())
        return answer(soap(200, setup.everyBody));
    // Answered whether or not the login was accepted; the call still records the login result.
    if (call.operation == u"GetSystemDateAndTime" && soapRequest.operationNs == kDevice) {
        switch (setup.clock) {
        case ClockAnswer::fault: return answer(fault(500, QStringLiteral("Receiver"), QStringLiteral("ter:Action"), "no clock"));
        case ClockAnswer::hang: return answer(LocalHttpResponse::never());
        case ClockAnswer::normal:
        case ClockAnswer::incomplete: break;
        }
        // incomplete leaves Second out of the UTC time only; the local time always has it.
        const bool complete = setup.clock == ClockAnswer::normal;
        const QDateTime utc = deviceTime();
        // The local time is UTC plus 8 h, in step with the CST-8 zone given.
        return answer(soap(200, QStringLiteral("    <tds:GetSystemDateAndTimeResponse>\n"
                                               "      <tds:SystemDateAndTime>\n"
                                               "        <tt:DateTimeType>NTP</tt:DateTimeType>\n"
                                               "        <tt:DaylightSavings>false</tt:DaylightSavings>\n"
                                               "        <tt:TimeZone><tt:TZ>CST-8</tt:TZ></tt:TimeZone>\n")
                                    + dateTime("UTCDateTime", utc, complete) + dateTime("LocalDateTime", utc.addSecs(8 * 3600), true)
                                    + QStringLiteral("      </tds:SystemDateAndTime>\n"
                                                     "    </tds:GetSystemDateAndTimeResponse>")));
    }

    // Every operation below this needs an accepted login; setup.refusal picks how the refusal
    // looks.
    if (!call.accepted) {
        // With no token there is no refusal yet, so the call is recorded as "no login".
        if (call.refusal.isEmpty())
            call.refusal = QStringLiteral("no login");
        switch (setup.refusal) {
        case Refusal::status401: return answer(LocalHttpResponse::plain(401));
        case Refusal::challenge401:
            return answer(LocalHttpResponse::plain(401, {{"WWW-Authenticate", "Basic realm=\"camera\""}}));
        case Refusal::fault400:
            return answer(fault(400, QStringLiteral("Sender"), QStringLiteral("ter:NotAuthorized"), "Sender not Authorized"));
        case Refusal::fault200:
            return answer(fault(200, QStringLiteral("Sender"), QStringLiteral("ter:NotAuthorized"), "Sender not Authorized"));
        }
    }

    if (call.operation == setup.hangOn)
        return answer(LocalHttpResponse::never());
    // Raw bytes: headers with Connection: close and no Content-Length, then the first 120 bytes of
    // an envelope, so the body never completes.
    if (call.operation == setup.endlessOn) {
        LocalHttpResponse endless = LocalHttpResponse::bytes(
            "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nConnection: close\r\n\r\n"
            + envelope(QString()).left(120));
        endless.silent = true;
        return answer(endless);
    }
    // 2 MiB of x inside a comment, so the envelope itself stays valid.
    if (call.operation == setup.hugeOn)
        return answer(soap(200, QStringLiteral("<!-- %1 -->").arg(QString(2 * 1024 * 1024, u'x'))));

    // The path prefix of the operation's children, e.g. "Envelope/Body/GetServices/".
    const QString op = QStringLiteral("Envelope/Body/") + call.operation + u'/';
    // Without a media service, media operations are served on the device path.
    const QByteArray mediaPath = setup.hasMedia ? kMediaPath : kDevicePath;
    if (call.operation == u"GetCapabilities" && soapRequest.operationNs == kDevice && call.path == kDevicePath) {
        // Any of the categories a camera has; none asked for is all of them.
        bool device = false;
        bool media = false;
        // Each Category is checked; an unknown name or one outside the device namespace faults at
        // once, with the categories read so far recorded.
        for (const Element &category : soapRequest.everyElement.value(op + QStringLiteral("Category"))) {
            const QString name = category.text.trimmed();
            call.categories.append(name);
            if (category.ns != kDevice || !QStringList{"All", "Device", "Media"}.contains(name))
                return answer(fault(400, QStringLiteral("Sender"), QStringLiteral("ter:InvalidArgVal"),
                                    QStringLiteral("no such service: ") + name));
            // All turns on both, Device only device, Media only media; e.g. Device and Media
            // together give both.
            device = device || name != u"Media";
            media = media || name != u"Device";
        }
        if (call.categories.isEmpty())
            device = media = true;
        const QString deviceCapabilities =
            device ? QStringLiteral("        <tt:Device><tt:XAddr>%1</tt:XAddr></tt:Device>\n").arg(escaped(deviceUrl().toString()))
                   : QString();
        // Media shows only when asked for and the camera has a media service; its XAddr is padded
        // with newlines and spaces, so a reader must trim it.
        const QString mediaCapabilities = media && setup.hasMedia
            ? QStringLiteral("        <tt:Media>\n"
                             "          <tt:XAddr>\n            %1\n          </tt:XAddr>\n"
                             "          <tt:StreamingCapabilities/>\n"
                             "        </tt:Media>\n")
                  .arg(escaped(mediaUrl().toString()))
            : QString();
        return answer(soap(200, QStringLiteral("    <tds:GetCapabilitiesResponse>\n"
                                               "      <tds:Capabilities>\n%1%2"
                                               "      </tds:Capabilities>\n"
                                               "    </tds:GetCapabilitiesResponse>")
                                    .arg(deviceCapabilities, mediaCapabilities)));
    }

    if (call.operation == u"GetServices" && soapRequest.operationNs == kDevice && call.path == kDevicePath) {
        // Must be empty or an xsd boolean; a missing IncludeCapability reads as empty and so as
        // false.
        const QString include = soapRequest.text(op + QStringLiteral("IncludeCapability"), kDevice).value_or(QString()).trimmed();
        if (!QStringList{"", "true", "false", "1", "0"}.contains(include))
            return answer(fault(400, QStringLiteral("Sender"), QStringLiteral("ter:InvalidArgVal"), "IncludeCapability"));
        const bool withCapabilities = include == u"true" || include == u"1";
        const auto service = [&](const QString &ns, const QUrl &address, const QString &capabilities) {
            return QStringLiteral("      <tds:Service>\n"
                                  "        <tds:Namespace>%1</tds:Namespace>\n"
                                  "        <tds:XAddr>%2</tds:XAddr>\n%3"
                                  "        <tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version>\n"
                                  "      </tds:Service>\n")
                .arg(ns, escaped(address.toString()),
                     withCapabilities ? QStringLiteral("        <tds:Capabilities>%1</tds:Capabilities>\n").arg(capabilities)
                                      : QString());
        };
        // The media entry reports as many profiles at most as setup.profiles holds.
        const QString services =
            service(kDevice, deviceUrl(), QStringLiteral("<tds:Capabilities><tds:System DiscoveryResolve=\"false\"/></tds:Capabilities>"))
            + (setup.hasMedia ? service(kMedia, mediaUrl(),
                                        QStringLiteral("<trt:Capabilities><trt:ProfileCapabilities MaximumNumberOfProfiles=\"%1\"/>"
                                                       "</trt:Capabilities>")
                                            .arg(setup.profiles.size()))
                              : QString());
        return answer(soap(200, QStringLiteral("    <tds:GetServicesResponse>\n%1    </tds:GetServicesResponse>").arg(services)));
    }

    if (call.operation == u"GetProfiles" && soapRequest.operationNs == kMedia && call.path == mediaPath) {
        QString profiles;
        for (const Profile &profile : std::as_const(setup.profiles)) {
            // singleQuoted puts the token attribute in single quotes; both are valid XML.
            const QString token = profile.singleQuoted ? u'\'' + escaped(profile.token) + u'\''
                                                       : u'"' + escaped(profile.token) + u'"';
            // A video profile gets a source and an H264 encoder with its width and height, the
            // height wrapped in newlines; any other gets only an AAC encoder.
            const QString encoder =
                profile.video ? QStringLiteral("        <tt:VideoSourceConfiguration token=\"vsc\">\n"
                                               "          <tt:Bounds x=\"0\" y=\"0\" width=\"2592\" height=\"1944\"/>\n"
                                               "        </tt:VideoSourceConfiguration>\n"
                                               "        <tt:VideoEncoderConfiguration token=\"vec_%1\">\n"
                                               "          <tt:Name>%1</tt:Name>\n"
                                               "          <tt:Encoding>H264</tt:Encoding>\n"
                                               "          <tt:Resolution>\n"
                                               "            <tt:Width>%2</tt:Width>\n"
                                               "            <tt:Height>\n%3\n</tt:Height>\n"
                                               "          </tt:Resolution>\n"
                                               "        </tt:VideoEncoderConfiguration>\n")
                                    .arg(escaped(profile.token))
                                    .arg(profile.width)
                                    .arg(profile.height)
                              : QStringLiteral("        <tt:AudioEncoderConfiguration token=\"aec\">\n"
                                               "          <tt:Encoding>AAC</tt:Encoding>\n"
                                               "        </tt:AudioEncoderConfiguration>\n");
            profiles += QStringLiteral("      <trt:Profiles token=%1 fixed=\"true\">\n"
                                       "        <tt:Name>%2</tt:Name>\n%3"
                                       "      </trt:Profiles>\n")
                            .arg(token, escaped(profile.token), encoder);
        }
        return answer(soap(200, QStringLiteral("    <trt:GetProfilesResponse>\n%1    </trt:GetProfilesResponse>").arg(profiles)));
    }

    if (call.operation == u"GetStreamUri" && soapRequest.operationNs == kMedia && call.path == mediaPath) {
        call.profileToken = soapRequest.text(op + QStringLiteral("ProfileToken"), kMedia).value_or(QString());
        // A missing Stream or Protocol compares unequal too, so StreamSetup must name RTP-Unicast
        // over RTSP, checked before the token.
        if (soapRequest.text(op + QStringLiteral("StreamSetup/Stream"), kSchema) != u"RTP-Unicast"
            || soapRequest.text(op + QStringLiteral("StreamSetup/Transport/Protocol"), kSchema) != u"RTSP")
            return answer(fault(400, QStringLiteral("Sender"), QStringLiteral("ter:InvalidArgVal"), "StreamSetup"));
        // Checked before the profiles, so failToken fails even when no profile has it.
        if (call.profileToken == setup.failToken)
            return answer(fault(500, QStringLiteral("Receiver"), QStringLiteral("ter:Action"), "stream unavailable"));
        // Only a video profile has a stream URI; an audio or unknown token gets NoProfile.
        for (const Profile &profile : std::as_const(setup.profiles)) {
            if (profile.token == call.profileToken && profile.video) {
                return answer(soap(200, QStringLiteral("    <trt:GetStreamUriResponse>\n"
                                                       "      <trt:MediaUri>\n"
                                                       "        <tt:Uri>\n          %1\n        </tt:Uri>\n"
                                                       "        <tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>\n"
                                                       "        <tt:Timeout>PT0S</tt:Timeout>\n"
                                                       "      </trt:MediaUri>\n"
                                                       "    </trt:GetStreamUriResponse>")
                                            .arg(escaped(profile.uri))));
            }
        }
        return answer(fault(400, QStringLiteral("Sender"), QStringLiteral("ter:NoProfile"), call.profileToken));
    }

    // Known operations on the wrong path fall through to here as well: a path that is no service
    // gets 404, a service path ActionNotSupported.
    if (call.path != kDevicePath && call.path != mediaPath)
        return answer(LocalHttpResponse::plain(404));
    return answer(fault(400, QStringLiteral("Sender"), QStringLiteral("ter:ActionNotSupported"), call.operation));
}

} // namespace beamup::test
