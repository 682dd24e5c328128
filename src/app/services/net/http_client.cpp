#include "services/net/http_client.h"

#include "core/reader_pool.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoreApplication>

#include <QCoroFuture>

#include <coroutine>
#include <memory>
#include <utility>

namespace beamup {

namespace {

const QString kUnreadable = QStringLiteral("The service sent an answer the app can't read.");
const QString kTimedOut = QStringLiteral(": timed out after ");
const QString kTooLarge = QStringLiteral(": answer larger than ");

// The end of a transfer, awaited. The waiting request goes on from the event loop, never inside
// the reply's own signals: its caller may then drop the client, and with it the reply, which must
// not happen while the reply is still emitting. The call that resumes it is queued on the reply,
// so the client's end can deliver it at once (see ~HttpClient).
class ReplyEnd {
public:
    explicit ReplyEnd(QNetworkReply *reply) : _reply(reply) {}

    [[nodiscard]] bool await_ready() const noexcept { return _reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QObject::connect(_reply, &QNetworkReply::finished, _reply, [reply = _reply, waiting] {
            QMetaObject::invokeMethod(reply, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        }, Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}

private:
    QNetworkReply *_reply;
};

// Qt's texts for a failed transfer can quote the whole address, query and all.
QString failureText(const QNetworkReply &reply, const QUrl &url)
{
    QString text = reply.errorString();
    const QString safe = HttpRequest::redacted(url);
    text.replace(url.toString(), safe);
    text.replace(QString::fromUtf8(url.toEncoded()), safe);
    return text;
}

} // namespace

HttpRequest HttpRequest::plain(QByteArray method, QUrl url, const HttpFields &query)
{
    if (!query.isEmpty()) {
        QByteArray joined = url.query(QUrl::FullyEncoded).toUtf8();
        if (!joined.isEmpty())
            joined += '&';
        joined += encodeFields(query);
        url.setQuery(QString::fromLatin1(joined), QUrl::StrictMode);
    }
    return HttpRequest{.method = std::move(method), .url = std::move(url), .headers = {}, .body = {}};
}

HttpRequest HttpRequest::form(QUrl url, const HttpFields &fields)
{
    return HttpRequest{.method = "POST",
                       .url = std::move(url),
                       .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                       .body = encodeFields(fields)};
}

HttpRequest HttpRequest::json(QByteArray method, QUrl url, const QJsonObject &body)
{
    return HttpRequest{.method = std::move(method),
                       .url = std::move(url),
                       .headers = {{"Content-Type", "application/json"}},
                       .body = QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

HttpRequest &&HttpRequest::withHeader(QByteArray name, QByteArray value) &&
{
    headers.append({std::move(name), std::move(value)});
    return std::move(*this);
}

QByteArray HttpRequest::encodeFields(const HttpFields &fields)
{
    QByteArray out;
    for (const auto &[name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

QString HttpRequest::redacted(const QUrl &url)
{
    // A segment is a name when it starts with a letter and holds no digit but a closing version
    // number of one or two digits without a leading zero ("v26.0", "oauth2"); any other (an id,
    // a position, a zone or channel code such as "OKZ025" or "UCabc123") is left out.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z][A-Za-z_:.~-]*?((?:[1-9]\\d?|0)(\\.\\d+)*)?$"));
    QUrl safe = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    QStringList segments = safe.path(QUrl::FullyEncoded).split(u'/');
    for (QString &segment : segments) {
        if (!segment.isEmpty() && !name.match(segment).hasMatch())
            segment = QStringLiteral("<id>");
    }
    return safe.toString(QUrl::RemovePath) + segments.join(u'/');
}

bool HttpRequest::isSafeBase(const QUrl &base)
{
    if (!base.isValid() || base.isRelative() || base.host().isEmpty())
        return false;
    if (base.scheme() == QLatin1String("https"))
        return true;
    if (base.scheme() != QLatin1String("http"))
        return false;
    if (base.host().compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(base.host());
    return !address.isNull() && address.isLoopback();
}

std::optional<QByteArray> HttpReply::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

Result<QJsonValue> HttpReply::json() const { return parsedJson ? *parsedJson : parseJson(body, status); }

Result<QJsonValue> HttpReply::parseJson(const QByteArray &body, int status)
{
    // Wrapped in a list so that a bare text, number or literal parses as well.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson('[' + body + ']', &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
        const QString why = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not one value");
        return Err::of(kUnreadable, {.detail = QStringLiteral("unreadable reply (HTTP %1): %2").arg(status).arg(why)});
    }
    return document.array().first();
}

Result<QJsonObject> HttpReply::jsonObject() const
{
    const Result<QJsonValue> value = json();
    if (!value)
        return errorOf(value);
    if (!value->isObject())
        return Err::of(kUnreadable, {.detail = QStringLiteral("unexpected reply (HTTP %1): not a JSON object").arg(status)});
    return value->toObject();
}

QString HttpClient::failureKind(const AppError &error)
{
    const QString detail = error.detail.value_or(QString());
    if (detail.contains(kTimedOut))
        return QStringLiteral("TimeoutError");
    if (detail.contains(kTooLarge))
        return QStringLiteral("AnswerTooLargeError");
    if (error.message == kUnreadable)
        return QStringLiteral("FormatError");
    return QStringLiteral("NetworkError");
}

HttpClient::HttpClient(Clock &clock, std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent)
    , _clock(clock)
    , _timeLimit(timeLimit)
    , _manager(new QNetworkAccessManager(this))
{
    _manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient()
{
    // Requests still running end now, as failures, so that no one waits on them forever; whoever
    // waits goes on before the replies go with the manager.
    for (QNetworkReply *reply : _manager->findChildren<QNetworkReply *>()) {
        reply->abort();
        QCoreApplication::sendPostedEvents(reply, QEvent::MetaCall);
    }
}

QCoro::Task<Result<HttpReply>> HttpClient::send(HttpRequest request, std::optional<std::chrono::milliseconds> timeLimit)
{
    const std::chrono::milliseconds limit = timeLimit.value_or(_timeLimit);
    const QString what = QString::fromLatin1(request.method) + u' ' + HttpRequest::redacted(request.url);

    QNetworkRequest networkRequest(request.url.adjusted(QUrl::RemoveUserInfo));
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : std::as_const(request.headers))
        networkRequest.setRawHeader(name, value);

    // The reply goes once the request has gone on, unless the client took it along as it ended.
    QPointer<QNetworkReply> reply = _manager->sendCustomRequest(networkRequest, request.method, request.body);
    const auto dropReply = qScopeGuard([&reply] {
        if (reply)
            reply->deleteLater();
    });
    // The flag lives with the reply, so a late tick can never reach a finished request.
    auto timedOut = std::make_shared<bool>(false);
    const QPointer<ClockTimer> timer = _clock.createTimer(reply);
    // The timer runs until the request goes on, which is a moment after the transfer ended (and
    // its answer was read, for a JSON service): a tick in between finds the transfer done and
    // leaves it as it ended.
    connect(timer, &ClockTimer::timeout, reply, [timedOut, target = reply.get()] {
        if (target->isFinished())
            return;
        *timedOut = true;
        target->abort();
    });
    timer->start(limit, false);
    // The flag lives with the reply too; a body announced or grown past the cap ends the transfer.
    auto tooLarge = std::make_shared<bool>(false);
    const qint64 cap = _answerLimit;
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [tooLarge, cap, target = reply](qint64 received, qint64 total) {
                if (received <= cap && total <= cap)
                    return;
                *tooLarge = true;
                if (target)
                    target->abort();
            });

    co_await ReplyEnd(reply);

    const QString host = request.url.host();
    const QString unreachable = QStringLiteral("Couldn't reach %1. Check your internet connection.").arg(host);
    if (*timedOut || *tooLarge)
        timer->stop();
    if (*timedOut) {
        const auto seconds = std::chrono::duration<double>(limit).count();
        co_return Err::of(unreachable, {.detail = what + kTimedOut + QStringLiteral("%1 s").arg(seconds)});
    }
    if (*tooLarge)
        co_return Err::of(kUnreadable, {.detail = what + kTooLarge + QStringLiteral("%1 bytes").arg(cap)});

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below 200 are those of the connection or a proxy: the answer, if any, is incomplete.
    if (!status.isValid() || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)) {
        timer->stop();
        co_return Err::of(unreachable, {.detail = what + QStringLiteral(": ") + failureText(*reply, request.url)});
    }

    HttpReply answer;
    answer.status = status.toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        answer.headers.append({pair.first, pair.second});
    answer.body = reply->readAll();
    if (_jsonAnswers) {
        // Should the client end meanwhile, the reply and its timer go with it: after this wait
        // only what this call holds itself is touched.
        QFuture<Result<QJsonValue>> parsing = QtConcurrent::run(&ReaderPool::pool(), &HttpReply::parseJson,
                                                                 answer.body, answer.status);
        answer.parsedJson = co_await parsing;
    }
    if (timer)
        timer->stop();
    co_return answer;
}

} // namespace beamup
