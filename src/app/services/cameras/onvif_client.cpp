#include "services/cameras/onvif_client.h"

#include "core/log.h"
#include "core/reader_pool.h"
#include "services/net/http_client.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <array>

namespace beamup {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kTag = QStringLiteral("onvif");

const QString kDeviceNs = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString kMediaNs = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");
const QString kSchemaNs = QStringLiteral("http://www.onvif.org/ver10/schema");

// A stretch of an answer, from its first character to the one past its last.
using Stretch = std::pair<qsizetype, qsizetype>;

// What one pass over an answer finds before the XML reader starts.
struct Survey {
    // The answer stays within what cameras send: at most `kMostAttributes` attributes in a start
    // tag and `kMostNamespaces` namespace declarations in force at once (those of the open
    // elements), and no document type.
    bool withinBounds = true;
    // Its comments, CDATA sections and processing instructions, in order. The XML reader reads
    // each of these again from its start whenever the text it was given ends inside it, so the
    // answer is never cut there.
    QList<Stretch> unbroken;
};

// One pass over the text, markup told from text as the XML reader tells them; where the text is
// not well-formed the reader will stop, and so the pass stops looking there.
Survey survey(QStringView text)
{
    Survey found;
    QList<int> declared; // of each open element, its namespace declarations
    int inForce = 0;
    const auto isSpace = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    const auto skip = [&text, &isSpace](qsizetype i) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        return i;
    };
    // Where markup from `at` ends past `end`, or -1 when it never does.
    const auto past = [&text](qsizetype at, QStringView end) {
        const qsizetype hit = text.indexOf(end, at);
        return hit < 0 ? -1 : hit + end.size();
    };
    // Markup from `at` that is read as one piece, ending past `end`.
    const auto unbroken = [&found, &past, &text](qsizetype at, qsizetype skipped, QStringView end) {
        const qsizetype after = past(at + skipped, end);
        found.unbroken.append({at, after < 0 ? text.size() : after});
        return after;
    };
    const auto refused = [&found] {
        found.withinBounds = false;
        return found;
    };
    qsizetype i = 0;
    while ((i = text.indexOf(u'<', i)) >= 0) {
        const QStringView markup = text.sliced(i);
        if (markup.startsWith(u"<!--")) {
            i = unbroken(i, 4, u"-->");
        } else if (markup.startsWith(u"<![CDATA[")) {
            i = unbroken(i, 9, u"]]>");
        } else if (markup.startsWith(u"<?")) {
            i = unbroken(i, 2, u"?>");
        } else if (markup.startsWith(u"<!")) {
            return refused(); // a document type, which SOAP forbids
        } else if (markup.startsWith(u"</")) {
            if (!declared.isEmpty())
                inForce -= declared.takeLast();
            i = past(i + 2, u">");
        } else {
            ++i;
            while (i < text.size() && !isSpace(text[i]) && text[i] != u'>' && text[i] != u'/')
                ++i;
            int attributes = 0;
            int declarations = 0;
            for (;;) {
                i = skip(i);
                if (i >= text.size())
                    return found;
                if (text[i] == u'/' || text[i] == u'>') {
                    // An empty element's declarations end with it.
                    if (text[i] == u'>') {
                        declared.append(declarations);
                        inForce += declarations;
                    }
                    break;
                }
                const qsizetype nameStart = i;
                while (i < text.size() && !isSpace(text[i]) && text[i] != u'=' && text[i] != u'>' && text[i] != u'/')
                    ++i;
                const QStringView name = text.sliced(nameStart, i - nameStart);
                i = skip(i);
                if (i >= text.size() || text[i] != u'=')
                    return found;
                i = skip(i + 1);
                if (i >= text.size() || (text[i] != u'"' && text[i] != u'\''))
                    return found;
                i = text.indexOf(text[i], i + 1);
                if (i < 0)
                    return found;
                ++i;
                if (name == u"xmlns" || name.startsWith(u"xmlns:"))
                    ++declarations;
                if (++attributes > OnvifClient::kMostAttributes || inForce + declarations > OnvifClient::kMostNamespaces)
                    return refused();
            }
        }
        if (i < 0)
            return found;
    }
    return found;
}

// An answer read once, front to back, with QXmlStreamReader. Elements are told apart by namespace
// and local name, whatever prefix the camera gave them. Reading stops at malformed XML and at an
// element nested deeper than any camera's. An answer past the bounds of what cameras send is
// refused unread. The reader is handed the answer `kReadPiece` characters at a time and the clock
// is read before each piece, so that a reading still under way at the deadline is refused then,
// however few and long its tokens.
class AnswerXml {
public:
    AnswerXml(const QString &text, QDeadlineTimer deadline)
        : _text(text)
        , _start(_leadIn(text))
        , _body(QStringView(text).sliced(_start))
        , _deadline(deadline)
    {
        Survey found = survey(_body);
        _refused = !found.withinBounds;
        _unbroken = std::move(found.unbroken);
    }

    // Moves to the next start tag, end tag or text; false once nothing more can be read.
    bool next()
    {
        while (!_refused) {
            switch (_reader.readNext()) {
            case QXmlStreamReader::StartElement: return ++_depth <= OnvifClient::kDeepestElement;
            case QXmlStreamReader::EndElement: --_depth; return true;
            case QXmlStreamReader::Characters: return true;
            case QXmlStreamReader::Invalid:
                if (!_feed())
                    return false;
                break;
            case QXmlStreamReader::EndDocument: return false;
            default: break;
            }
        }
        return false;
    }

    // Refused unread, or given up at the deadline: the reading has no result.
    [[nodiscard]] bool refused() const { return _refused; }
    [[nodiscard]] bool opens(const QString &ns, QLatin1StringView name) const
    {
        return _reader.isStartElement() && _reader.name() == name && _reader.namespaceUri() == ns;
    }
    [[nodiscard]] bool isStart() const { return _reader.isStartElement(); }
    [[nodiscard]] bool isEnd() const { return _reader.isEndElement(); }
    [[nodiscard]] bool isText() const { return _reader.isCharacters(); }
    // Open elements, the one just started included.
    [[nodiscard]] int depth() const { return _depth; }
    // Entities decoded.
    [[nodiscard]] QStringView text() const { return _reader.text(); }
    [[nodiscard]] QXmlStreamAttributes attributes() const { return _reader.attributes(); }

    // Whether the start tag just read writes attribute `name` in double quotes.
    [[nodiscard]] bool doubleQuotes(QStringView name) const
    {
        // The tag runs from its "<" (a start tag holds no other) to where the reader stands.
        const qsizetype end = _start + _reader.characterOffset();
        const qsizetype open = _text.lastIndexOf(u'<', end - 1);
        const QStringView tag = QStringView(_text).sliced(open, end - open);
        qsizetype i = 1;
        while (i < tag.size() && !tag[i].isSpace() && tag[i] != u'>' && tag[i] != u'/')
            ++i;
        for (;;) {
            while (i < tag.size() && tag[i].isSpace())
                ++i;
            const qsizetype nameStart = i;
            while (i < tag.size() && !tag[i].isSpace() && tag[i] != u'=' && tag[i] != u'>' && tag[i] != u'/')
                ++i;
            const QStringView attribute = tag.sliced(nameStart, i - nameStart);
            while (i < tag.size() && (tag[i].isSpace() || tag[i] == u'='))
                ++i;
            if (attribute.isEmpty() || i >= tag.size())
                return false;
            const QChar quote = tag[i];
            if (attribute == name)
                return quote == u'"';
            const qsizetype close = tag.indexOf(quote, i + 1);
            if (close < 0)
                return false;
            i = close + 1;
        }
    }

private:
    // A blank line or a byte-order mark before the declaration is no reason to refuse an answer.
    static qsizetype _leadIn(const QString &text)
    {
        qsizetype start = 0;
        while (start < text.size() && (text[start].isSpace() || text[start] == QChar(0xFEFF)))
            ++start;
        return start;
    }

    // Hands the reader the next piece when it has read all it was given; false when the answer
    // has no more, or when the reading has run out of time (refused).
    bool _feed()
    {
        if (_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError || _fed == _body.size())
            return false;
        if (_deadline.hasExpired()) {
            _refused = true;
            return false;
        }
        qsizetype end = std::min(_fed + OnvifClient::kReadPiece, _body.size());
        const auto after = std::ranges::lower_bound(_unbroken, end, {}, &Stretch::first);
        if (after != _unbroken.begin() && std::prev(after)->second > end)
            end = std::prev(after)->second;
        else if (end < _body.size() && _body[end - 1].isHighSurrogate())
            ++end;
        _reader.addData(_body.sliced(_fed, end - _fed).toString());
        _fed = end;
        return true;
    }

    const QString &_text;
    const qsizetype _start;
    // The answer from its declaration on.
    const QStringView _body;
    QXmlStreamReader _reader;
    const QDeadlineTimer _deadline;
    bool _refused;
    QList<Stretch> _unbroken;
    // How much of the body the reader has been given.
    qsizetype _fed = 0;
    int _depth = 0;
};

std::unexpected<AppError> notAnAnswer() { return Err::of(OnvifClient::kNotAnAnswer); }

// The text of the first element of each of some names that holds no child element, as an answer
// is read past them.
class FirstLeaves {
public:
    FirstLeaves(QString ns, std::initializer_list<QLatin1StringView> names)
        : _ns(std::move(ns))
        , _names(names)
        , _texts(_names.size())
    {
    }

    void see(const AnswerXml &xml)
    {
        if (xml.isStart()) {
            // An element with a child is not one; a child of the same name may be.
            _open = -1;
            for (qsizetype i = 0; i < _names.size(); ++i) {
                if (!_texts[i] && xml.opens(_ns, _names[i])) {
                    _open = i;
                    _text.clear();
                }
            }
        } else if (xml.isText() && _open >= 0) {
            _text += xml.text();
        } else if (xml.isEnd() && _open >= 0) {
            _texts[_open] = _text;
            _open = -1;
        }
    }

    [[nodiscard]] const std::optional<QString> &operator[](qsizetype i) const { return _texts[i]; }

private:
    const QString _ns;
    const QList<QLatin1StringView> _names;
    QList<std::optional<QString>> _texts;
    // The name whose element's text is being read, or -1.
    qsizetype _open = -1;
    QString _text;
};

// A whole number with white space around it allowed.
std::optional<int> wholeNumber(const std::optional<QString> &text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    if (!text || !number.match(*text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Floor division, for numbers of either sign.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The UTC time of a camera's date and time fields. Every unit carries into the next, as a clock
// at 23:59:60 does; the sums are wide enough for any field, and a time outside the years 1 to
// 9999 is no clock's.
std::optional<QDateTime> carriedTime(qint64 year, qint64 month, qint64 day, qint64 hour, qint64 minute, qint64 second)
{
    const qint64 months = year * 12 + month - 1;
    const qint64 wholeYear = floorDiv(months, 12);
    const int monthOfYear = int(months - wholeYear * 12) + 1;
    // The calendar repeats every 400 years, which hold 146097 days.
    const qint64 cycles = floorDiv(wholeYear - 1, 400);
    const qint64 firstOfMonth = QDate(int(wholeYear - cycles * 400), monthOfYear, 1).toJulianDay() + cycles * 146097;
    static const qint64 epochDay = QDate(1970, 1, 1).toJulianDay();
    const qint64 seconds = (firstOfMonth + day - 1 - epochDay) * 86400 + hour * 3600 + minute * 60 + second;
    static const qint64 earliest = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    static const qint64 latest = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC).toSecsSinceEpoch();
    if (seconds < earliest || seconds > latest)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

QString firstLine(const QString &text) { return text.section(u'\n', 0, 0); }

// An answer read by `parse` on a worker thread, so that no camera can hold up the window; the
// reading's own time limit starts there.
template <typename T>
QCoro::Task<Result<T>> readOffTheUiThread(QByteArray answer, Result<T> (*parse)(const QString &, QDeadlineTimer))
{
    QFuture<Result<T>> reading = QtConcurrent::run(&ReaderPool::pool(), [answer = std::move(answer), parse] {
        return parse(QString::fromUtf8(answer), QDeadlineTimer(OnvifClient::kReadLimit));
    });
    Result<T> read = co_await reading;
    co_return read;
}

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
    http.setAnswerLimit(kAnswerLimit);
    OnvifClient client(std::move(device), std::move(user), std::move(password), clock, http);

    co_await client._readClock();

    const auto fail = [](const AppError &error) {
        Log::w(kTag, QStringLiteral("no stream addresses: ") + firstLine(errorText(error)));
        return std::optional<OnvifStreams>();
    };
    const Result<std::optional<QUrl>> media = co_await client._mediaService();
    if (!media)
        co_return fail(media.error());
    const QUrl address = media->value_or(client._device);

    Result<QList<OnvifProfile>> profiles = co_await client._profiles(address);
    if (!profiles)
        co_return fail(profiles.error());
    if (profiles->isEmpty())
        co_return std::nullopt;
    std::ranges::stable_sort(*profiles, std::greater{},
                             [](const OnvifProfile &p) { return qint64(p.width) * qint64(p.height); });

    const Result<std::optional<QString>> main = co_await client._streamUri(address, profiles->first().token);
    if (!main)
        co_return fail(main.error());
    if (!*main)
        co_return std::nullopt;

    // The main address is worth having even when the lighter one can't be read.
    std::optional<QString> sub;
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
    Log::i(kTag, QStringLiteral("streams: ") + Log::listed(names));

    const std::optional<QString> mainAddress = client._own(**main);
    if (!mainAddress)
        co_return std::nullopt;
    co_return OnvifStreams{.main = *mainAddress, .sub = sub ? client._own(*sub) : std::nullopt};
}

QCoro::Task<> OnvifClient::_readClock()
{
    const Result<HttpReply> answer =
        co_await _call(_device, QStringLiteral("<GetSystemDateAndTime xmlns=\"%1\"/>").arg(kDeviceNs), false);
    if (!answer)
        co_return;
    QCoro::Task<Result<std::optional<QDateTime>>> reading = readOffTheUiThread(answer->body, &parseCameraTime);
    const Result<std::optional<QDateTime>> cameraTime = co_await reading;
    if (cameraTime && *cameraTime)
        _clockOffset = std::chrono::milliseconds(_nowUtc().msecsTo(**cameraTime));
}

QCoro::Task<Result<std::optional<QUrl>>> OnvifClient::_mediaService()
{
    const Result<HttpReply> answer = co_await _call(
        _device, QStringLiteral("<GetCapabilities xmlns=\"%1\"><Category>Media</Category></GetCapabilities>").arg(kDeviceNs));
    if (!answer)
        co_return errorOf(answer);
    QCoro::Task<Result<std::optional<QUrl>>> reading = readOffTheUiThread(answer->body, &parseMediaAddress);
    Result<std::optional<QUrl>> address = co_await reading;
    co_return address;
}

QCoro::Task<Result<QList<OnvifProfile>>> OnvifClient::_profiles(QUrl media)
{
    const Result<HttpReply> answer = co_await _call(media, QStringLiteral("<GetProfiles xmlns=\"%1\"/>").arg(kMediaNs));
    if (!answer)
        co_return errorOf(answer);
    QCoro::Task<Result<QList<OnvifProfile>>> reading = readOffTheUiThread(answer->body, &parseProfiles);
    Result<QList<OnvifProfile>> profiles = co_await reading;
    co_return profiles;
}

QCoro::Task<Result<std::optional<QString>>> OnvifClient::_streamUri(QUrl media, QString token)
{
    const QString body = QStringLiteral("<GetStreamUri xmlns=\"%1\"><StreamSetup>"
                                        "<Stream xmlns=\"%2\">RTP-Unicast</Stream>"
                                        "<Transport xmlns=\"%2\"><Protocol>RTSP</Protocol></Transport>"
                                        "</StreamSetup><ProfileToken>%3</ProfileToken></GetStreamUri>")
                             .arg(kMediaNs, kSchemaNs, _escape(token));
    const Result<HttpReply> answer = co_await _call(media, body);
    if (!answer)
        co_return errorOf(answer);
    QCoro::Task<Result<std::optional<QString>>> reading = readOffTheUiThread(answer->body, &parseStreamUri);
    Result<std::optional<QString>> uri = co_await reading;
    co_return uri;
}

QCoro::Task<Result<HttpReply>> OnvifClient::_call(QUrl uri, QString body, bool login)
{
    const QString header = login ? _security() : QString();
    HttpRequest request{.method = "POST",
                        .url = std::move(uri),
                        .headers = {{"Content-Type", "application/soap+xml; charset=utf-8"}},
                        .body = envelope(body, header).toUtf8()};
    const Result<HttpReply> reply = co_await _client.send(std::move(request));
    if (!reply)
        co_return errorOf(reply);
    if (reply->status == 401 || reply->body.contains("NotAuthorized"))
        co_return Err::of(OnvifRefused::kText);
    if (reply->status != 200)
        co_return Err::of(QStringLiteral("HTTP %1").arg(reply->status));
    co_return HttpReply(*reply);
}

QString OnvifClient::_security() const
{
    QByteArray nonce(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(nonce.data()), nonce.size() / 4);
    return securityHeader(_user, _password, nonce, stamp(_nowUtc().addMSecs(_clockOffset.count())));
}

std::optional<QString> OnvifClient::_own(const QString &address) const
{
    const QString fixed = fixHost(address, _device.host());
    const QUrl url(fixed, QUrl::StrictMode);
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
    if (!header.isEmpty())
        text += QStringLiteral("<s:Header>") + header + QStringLiteral("</s:Header>");
    return text + QStringLiteral("<s:Body>") + body + QStringLiteral("</s:Body></s:Envelope>");
}

QString OnvifClient::securityHeader(const QString &user, const QString &password, const QByteArray &nonce,
                                    const QString &created)
{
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
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(nonce);
    hash.addData(created.toUtf8());
    hash.addData(password.toUtf8());
    return QString::fromLatin1(hash.result().toBase64());
}

QString OnvifClient::stamp(const QDateTime &time)
{
    QString text = time.toUTC().toString(Qt::ISODateWithMs);
    const qsizetype dot = text.indexOf(u'.');
    if (dot >= 0)
        text.truncate(dot);
    return text.remove(u'Z') + u'Z';
}

Result<std::optional<QDateTime>> OnvifClient::parseCameraTime(const QString &text, QDeadlineTimer deadline)
{
    AnswerXml xml(text, deadline);
    FirstLeaves fields(kSchemaNs, {"Year"_L1, "Month"_L1, "Day"_L1, "Hour"_L1, "Minute"_L1, "Second"_L1});
    int inside = 0; // the depth of the UTCDateTime element being read, 0 before it
    while (xml.next()) {
        if (!inside) {
            if (xml.opens(kSchemaNs, "UTCDateTime"_L1))
                inside = xml.depth();
            continue;
        }
        if (xml.depth() < inside) {
            std::array<qint64, 6> values{};
            for (qsizetype i = 0; i < 6; ++i) {
                const std::optional<int> value = wholeNumber(fields[i]);
                if (!value)
                    return std::nullopt;
                values[size_t(i)] = *value;
            }
            return carriedTime(values[0], values[1], values[2], values[3], values[4], values[5]);
        }
        fields.see(xml);
    }
    if (xml.refused())
        return notAnAnswer();
    return std::nullopt;
}

Result<std::optional<QUrl>> OnvifClient::parseMediaAddress(const QString &text, QDeadlineTimer deadline)
{
    AnswerXml xml(text, deadline);
    FirstLeaves address(kSchemaNs, {"XAddr"_L1});
    int inside = 0; // the depth of the Media element being read, 0 before it
    while (xml.next()) {
        if (!inside) {
            if (xml.opens(kSchemaNs, "Media"_L1))
                inside = xml.depth();
            continue;
        }
        if (xml.depth() < inside) {
            if (!address[0])
                return std::nullopt;
            const QUrl url(address[0]->trimmed(), QUrl::StrictMode);
            if (!url.isValid() || url.isEmpty())
                return std::nullopt;
            return url;
        }
        address.see(xml);
    }
    if (xml.refused())
        return notAnAnswer();
    return std::nullopt;
}

Result<QList<OnvifProfile>> OnvifClient::parseProfiles(const QString &text, QDeadlineTimer deadline)
{
    QList<OnvifProfile> profiles;
    AnswerXml xml(text, deadline);
    // Of the profile being read: its depth (0 outside one), its token and its video configuration.
    int profile = 0;
    QString token;
    int video = 0;
    bool hasVideo = false;
    std::optional<FirstLeaves> size;
    while (xml.next()) {
        if (!profile) {
            if (xml.opens(kMediaNs, "Profiles"_L1)) {
                profile = xml.depth();
                token = xml.doubleQuotes(u"token") ? xml.attributes().value(QLatin1StringView("token")).toString() : QString();
                hasVideo = false;
            }
            continue;
        }
        if (xml.depth() < profile) {
            if (!token.isEmpty() && hasVideo)
                profiles.append({.token = token,
                                 .width = wholeNumber((*size)[0]).value_or(0),
                                 .height = wholeNumber((*size)[1]).value_or(0)});
            profile = 0;
            continue;
        }
        if (!hasVideo && xml.opens(kSchemaNs, "VideoEncoderConfiguration"_L1)) {
            video = xml.depth();
            hasVideo = true;
            size.emplace(kSchemaNs, std::initializer_list<QLatin1StringView>{"Width"_L1, "Height"_L1});
        } else if (video && xml.depth() < video) {
            video = 0;
        } else if (video) {
            size->see(xml);
        }
    }
    if (xml.refused())
        return notAnAnswer();
    return profiles;
}

Result<std::optional<QString>> OnvifClient::parseStreamUri(const QString &text, QDeadlineTimer deadline)
{
    AnswerXml xml(text, deadline);
    // The Uri of the first MediaUri element; without one, the first Uri anywhere.
    FirstLeaves anywhere(kSchemaNs, {"Uri"_L1});
    FirstLeaves inMediaUri(kSchemaNs, {"Uri"_L1});
    int inside = 0; // the depth of the MediaUri element being read, 0 outside it
    const auto trimmed = [](const std::optional<QString> &uri) {
        return uri ? std::optional<QString>(uri->trimmed()) : std::nullopt;
    };
    while (xml.next()) {
        anywhere.see(xml);
        if (!inside) {
            if (xml.opens(kMediaNs, "MediaUri"_L1))
                inside = xml.depth();
            continue;
        }
        if (xml.depth() < inside)
            return trimmed(inMediaUri[0]);
        inMediaUri.see(xml);
    }
    if (xml.refused())
        return notAnAnswer();
    return trimmed(anywhere[0]);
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
    for (const QChar end : {u'/', u'?', u'#'}) {
        const qsizetype at = address.indexOf(end, authority);
        if (at >= 0)
            authorityEnd = std::min(authorityEnd, at);
    }
    const qsizetype at = address.lastIndexOf(u'@', authorityEnd - 1);
    const qsizetype hostStart = at >= authority ? at + 1 : authority;
    qsizetype hostEnd = authorityEnd;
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
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

} // namespace beamup
