#include "services/platforms/grpc_call.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QtEndian>

#include <zlib.h>

#include <array>

namespace beamup {

namespace {

constexpr qsizetype kPrefix = 5;

QByteArray framed(const QByteArray &message)
{
    QByteArray frame(kPrefix, '\0');
    qToBigEndian(quint32(message.size()), frame.data() + 1);
    return frame + message;
}

// A gzip member unpacked, as long as it unpacks to at most `limit` bytes.
std::expected<QByteArray, QString> gunzip(QByteArrayView packed, qsizetype limit)
{
    z_stream stream{};
    // 16 + the largest window: gzip's wrapper, not zlib's.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::unexpected(QStringLiteral("gzip not available"));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    stream.avail_in = uInt(packed.size());
    QByteArray unpacked;
    std::array<char, 16384> buffer{};
    int state = Z_OK;
    while (state == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
        stream.avail_out = uInt(buffer.size());
        state = inflate(&stream, Z_NO_FLUSH);
        unpacked.append(buffer.data(), qsizetype(buffer.size() - stream.avail_out));
        if (unpacked.size() > limit)
            break;
        // All read and room left, yet not at the end: the member is cut off.
        if (state == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            state = Z_BUF_ERROR;
    }
    inflateEnd(&stream);
    if (unpacked.size() > limit)
        return std::unexpected(QStringLiteral("message of more than %1 bytes").arg(limit));
    if (state != Z_STREAM_END)
        return std::unexpected(QStringLiteral("unreadable gzip message"));
    return unpacked;
}

QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(std::chrono::duration<double>(duration).count());
}

} // namespace

QString GrpcStatus::toString() const
{
    return QStringLiteral("status %1").arg(code) + (message.isEmpty() ? QString() : QStringLiteral(" (") + message + u')');
}

GrpcStatus GrpcStatus::fromHttp(int httpStatus)
{
    const QString message = QStringLiteral("HTTP %1").arg(httpStatus);
    switch (httpStatus) {
    case 400:
        return {internal, message};
    case 401:
        return {unauthenticated, message};
    case 403:
        return {permissionDenied, message};
    case 404:
        return {unimplemented, message};
    case 429:
    case 502:
    case 503:
    case 504:
        return {unavailable, message};
    default:
        return {unknown, message};
    }
}

std::expected<QList<QByteArray>, QString> GrpcFrameReader::feed(QByteArrayView chunk)
{
    _pending.append(chunk);
    QList<QByteArray> messages;
    qsizetype start = 0;
    while (_pending.size() - start >= kPrefix) {
        const auto flag = quint8(_pending[start]);
        if (flag > 1)
            return std::unexpected(QStringLiteral("message flag %1").arg(flag));
        if (flag == 1 && _encoding != "gzip")
            return std::unexpected(QStringLiteral("compressed message"));
        const quint32 length = qFromBigEndian<quint32>(_pending.constData() + start + 1);
        if (length > _largest)
            return std::unexpected(QStringLiteral("message of %1 bytes").arg(length));
        if (_pending.size() - start - kPrefix < qsizetype(length))
            break;
        const QByteArrayView message(_pending.constData() + start + kPrefix, length);
        if (flag == 0) {
            messages.append(message.toByteArray());
        } else {
            std::expected<QByteArray, QString> unpacked = gunzip(message, _largest);
            if (!unpacked)
                return std::unexpected(unpacked.error());
            messages.append(std::move(*unpacked));
        }
        start += kPrefix + length;
    }
    _pending.remove(0, start);
    return messages;
}

GrpcStreamCall::GrpcStreamCall(const QUrl &base, const QString &method, const QByteArray &request,
                               const HttpHeaders &metadata, Clock &clock, Limits limits, QObject *parent)
    : QObject(parent)
    , _clock(clock)
    , _limits(limits)
    , _frames(limits.largestMessage)
{
    if (!HttpRequest::isSafeBase(base)) {
        // Told once the caller listens.
        QMetaObject::invokeMethod(
            this, [this] { _finish({GrpcStatus::failedPrecondition, QStringLiteral("the address is not https")}); },
            Qt::QueuedConnection);
        return;
    }
    QString address = base.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
    QNetworkRequest networkRequest(QUrl(address + method));
    // HTTP/2 only: a call never falls back to HTTP/1.1, and over cleartext (tests) it speaks h2c.
    networkRequest.setAttribute(QNetworkRequest::Http2DirectAttribute, true);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // An answer of a call is never cached.
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (base.scheme() == u"https") {
        // Over TLS, HTTP/2 is still agreed by ALPN: gRPC servers take no connection without it.
        QSslConfiguration tls = networkRequest.sslConfiguration();
        tls.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2});
        networkRequest.setSslConfiguration(tls);
    }
    networkRequest.setRawHeader("content-type", "application/grpc");
    networkRequest.setRawHeader("te", "trailers");
    // The encodings the messages are read in; a server compresses with no other.
    networkRequest.setRawHeader("grpc-accept-encoding", "identity,gzip");
    for (const auto &[name, value] : metadata)
        networkRequest.setRawHeader(name, value);
    // No transfer time-out: a chat may stay quiet for long. The limits below replace it.

    _manager = new QNetworkAccessManager(this);
    _reply = _manager->post(networkRequest, framed(request));
    _connectTimer = _clock.createTimer(this);
    _silenceTimer = _clock.createTimer(this);
    connect(_connectTimer, &ClockTimer::timeout, this, [this] {
        fail({GrpcStatus::unavailable, QStringLiteral("no connection within %1 s").arg(seconds(_limits.connectLimit))});
    });
    connect(_silenceTimer, &ClockTimer::timeout, this, [this] {
        fail({GrpcStatus::unavailable, QStringLiteral("nothing received for %1 s").arg(seconds(_limits.silenceLimit))});
    });
    // The request goes out once the connection is up (TCP, and TLS over https): from then on the
    // call is open, and a server may stay quiet until its first message, headers included.
    connect(_reply, &QNetworkReply::requestSent, _connectTimer, &ClockTimer::stop);
    connect(_reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        if (sent > 0 && sent == total)
            _connectTimer->stop();
    });
    connect(_reply, &QNetworkReply::metaDataChanged, _connectTimer, &ClockTimer::stop);
    connect(_reply, &QNetworkReply::readyRead, this, &GrpcStreamCall::_read);
    connect(_reply, &QNetworkReply::finished, this, &GrpcStreamCall::_end);
    _connectTimer->start(_limits.connectLimit, false);
    _silenceTimer->start(_limits.silenceLimit, false);
}

GrpcStreamCall::~GrpcStreamCall()
{
    if (_reply) {
        _reply->disconnect(this);
        _reply->abort();
    }
}

void GrpcStreamCall::_read()
{
    if (_status || !_reply)
        return;
    const QByteArray chunk = _reply->readAll();
    if (chunk.isEmpty())
        return;
    // The response headers have come with the first bytes.
    _frames.setEncoding(_reply->rawHeader("grpc-encoding").trimmed().toLower());
    _silenceTimer->start(_limits.silenceLimit, false);
    const auto messages = _frames.feed(chunk);
    if (!messages) {
        fail({GrpcStatus::dataLoss, messages.error()});
        return;
    }
    if (messages->isEmpty())
        return;
    const bool telling = !_waiting.isEmpty();
    for (const QByteArray &one : *messages)
        _waitingBytes += one.size();
    _waiting += *messages;
    if (_waitingBytes > kMostWaiting * qsizetype(_limits.largestMessage)) {
        fail({GrpcStatus::resourceExhausted, QStringLiteral("more than %1 bytes waiting").arg(_waitingBytes)});
        return;
    }
    if (!telling)
        QMetaObject::invokeMethod(this, &GrpcStreamCall::_tellNext, Qt::QueuedConnection);
}

void GrpcStreamCall::_tellNext()
{
    if (_status)
        return;
    if (_waiting.isEmpty()) {
        if (_answerEnded)
            _end();
        return;
    }
    const QByteArray one = _waiting.takeFirst();
    _waitingBytes -= one.size();
    // The rest, or the end, in a later turn; a call deleted meanwhile takes its turn along.
    if (!_waiting.isEmpty() || _answerEnded)
        QMetaObject::invokeMethod(this, &GrpcStreamCall::_tellNext, Qt::QueuedConnection);
    emit message(one);
}

void GrpcStreamCall::_end()
{
    if (_status || !_reply)
        return;
    _read();
    if (_status)
        return;
    if (!_waiting.isEmpty()) {
        // Told once the messages before it have been.
        _answerEnded = true;
        return;
    }
    // The trailers arrive as headers of the reply; a trailers-only answer carries them alone.
    const QByteArray status = _reply->rawHeader("grpc-status");
    const QVariant httpStatus = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isEmpty()) {
        bool isNumber = false;
        const int code = status.trimmed().toInt(&isNumber);
        const QString text = QString::fromUtf8(QByteArray::fromPercentEncoding(_reply->rawHeader("grpc-message")));
        if (!isNumber || code < 0)
            _finish({GrpcStatus::unknown, QStringLiteral("unreadable grpc-status")});
        else if (code == GrpcStatus::ok && _frames.hasPartial())
            _finish({GrpcStatus::dataLoss, QStringLiteral("cut-off message")});
        else
            _finish({code, text});
    } else if (httpStatus.isValid() && httpStatus.toInt() != 200) {
        _finish(GrpcStatus::fromHttp(httpStatus.toInt()));
    } else if (_reply->error() != QNetworkReply::NoError) {
        // A failure of the connection itself: never a status that gives the call up for good.
        _finish({GrpcStatus::unavailable, _reply->errorString()});
    } else {
        _finish({GrpcStatus::internal, QStringLiteral("answer without a gRPC status")});
    }
}

void GrpcStreamCall::fail(GrpcStatus status)
{
    if (_status)
        return;
    _finish(std::move(status));
}

void GrpcStreamCall::_finish(GrpcStatus status)
{
    _status = std::move(status);
    if (_connectTimer) {
        _connectTimer->stop();
        _silenceTimer->stop();
    }
    if (_reply) {
        _reply->disconnect(this);
        // Resets the stream when it is still open; the channel goes with this call.
        _reply->abort();
    }
    emit finished();
}

} // namespace beamup
