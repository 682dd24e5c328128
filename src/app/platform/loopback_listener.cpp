/*
 * A one-sign-in HTTP/1.x server on loopback, driven by socket signals. `_accept` keeps only
 * loopback peers and wires each socket. `_read` buffers a request up to the limit, parses its head
 * and any POST body, checks method, finishing key and state, and answers through `_answer`.
 * `_written` closes a socket once its answer has been written out and passes any accepted reply to
 * `_finish`. `_finish` ends the wait exactly once: it stores the outcome, emits `ended` and
 * resumes the coroutine suspended in `reply`. `listen` must come before `port` or `redirectUri`
 * mean anything.
 */
#include "platform/loopback_listener.h"

#include "core/log.h"

#include <QTcpSocket>

#include <algorithm>

namespace beamup {

namespace {

const QString kSignedInText = QStringLiteral("You can close this tab and go back to Beamup.");
const QString kFailedHeading = QStringLiteral("Sign-in didn't finish");
const QString kFailedText = QStringLiteral("Close this tab and try again in Beamup.");

// "&"-separated name=value pairs, "+" as a blank and percent escapes decoded; the first value of
// a name counts.
LoopbackListener::Params decodeFields(const QByteArray &text)
{
    // "+" becomes a blank before percent decoding, so "%2B" stays a literal plus. For example,
    // "x=a+b%2Bc&x=2&y" gives x = "a b+c" and y = "".
    LoopbackListener::Params params;
    for (const QByteArray &part : text.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype equals = part.indexOf('=');
        QByteArray name = equals < 0 ? part : part.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : part.mid(equals + 1);
        const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(name.replace('+', ' ')));
        if (!params.contains(key))
            params.insert(key, QString::fromUtf8(QByteArray::fromPercentEncoding(value.replace('+', ' '))));
    }
    return params;
}

// Only the statuses this file sends have their own phrase.
QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
    }
}

bool hasAny(const LoopbackListener::Params &params, const QStringList &keys)
{
    return std::ranges::any_of(keys, [&](const QString &key) { return params.contains(key); });
}

} // namespace

LoopbackListener::LoopbackListener(Options options, Clock &clock, QObject *parent)
    : QObject(parent)
    , _options(std::move(options))
    , _clock(clock)
{
    // Connected before `listen`, so the first connection is already handled.
    QObject::connect(&_server, &QTcpServer::newConnection, this, &LoopbackListener::_accept);
}

LoopbackListener::~LoopbackListener() { close(); }

Result<void> LoopbackListener::listen()
{
    // Port 0 lets the system pick a free port; `port()` reads it afterwards.
    if (_server.listen(QHostAddress::LocalHost, 0))
        return Ok();
    return Err::of(QStringLiteral("The sign-in couldn't start on this PC."),
                   {.detail = QStringLiteral("loopback listener: ") + _server.errorString()});
}

QString LoopbackListener::redirectUri() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

QCoro::Task<std::optional<LoopbackListener::Params>> LoopbackListener::reply(std::chrono::milliseconds limit)
{
    // If the wait has already ended, the stored outcome is answered at once. If another call is
    // waiting, the outcome is still empty, so the answer is none. The timer ends the wait through
    // `cancel` at `limit`.
    if (!_ended && !_waiting) {
        ClockTimer *timer = _clock.createTimer(this);
        QObject::connect(timer, &ClockTimer::timeout, this, &LoopbackListener::cancel);
        timer->start(limit, false);
        co_await EndAwaiter{this};
        // The coroutine is resumed directly by `_finish`, so the timer is freed here in every
        // case.
        timer->deleteLater();
    }
    co_return std::optional<Params>(_outcome);
}

void LoopbackListener::cancel() { _finish(std::nullopt); }

void LoopbackListener::close()
{
    _server.close();
    // The keys are copied and the table is cleared before aborting. The signal links are cut too,
    // so the disconnected handler can't hand on a reply while `close` runs.
    const QList<QTcpSocket *> sockets = _connections.keys();
    _connections.clear();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    _finish(std::nullopt);
}

QByteArray LoopbackListener::landingPage(bool signedIn, const QString &signedInHeading)
{
    const QString heading = signedIn ? signedInHeading : kFailedHeading;
    const QString text = signedIn ? kSignedInText : kFailedText;
    const QString page = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Beamup</title>"
        "<style>html,body{height:100%;margin:0}"
        "body{display:flex;align-items:center;justify-content:center;background:#14161a;color:#e8eaed;"
        "font-family:system-ui,-apple-system,'Segoe UI',sans-serif;text-align:center}"
        "h1{font-weight:600}</style></head>\n"
        "<body><main><h1>%1</h1><p>%2</p></main></body></html>\n");
    // Heading and line are HTML-escaped before they go into the page.
    return page.arg(heading.toHtmlEscaped(), text.toHtmlEscaped()).toUtf8();
}

void LoopbackListener::_accept()
{
    // Takes every pending connection, since a single newConnection signal can stand for several.
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        // The server listens on the loopback address only; this holds whatever the system does.
        if (!socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt stops reading from the connection once this much waits unread.
        socket->setReadBufferSize(_options.requestLimit + 1);
        _connections.insert(socket, Connection{});
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { _written(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            const auto it = _connections.find(socket);
            if (it == _connections.end())
                return;
            // Copied before the entry is erased, since the iterator then becomes invalid.
            const std::optional<Params> reply = it->reply;
            _connections.erase(it);
            socket->deleteLater();
            // The browser went away before its page was written; the reply still counts.
            if (reply)
                _finish(reply);
        });
    }
}

void LoopbackListener::_read(QTcpSocket *socket)
{
    const auto it = _connections.find(socket);
    if (it == _connections.end())
        return;
    Connection &connection = *it;
    if (connection.answered) {
        // Later input is drained so it doesn't pile up unread.
        socket->readAll();
        return;
    }
    // The buffer grows to at most limit + 1 bytes. With a limit of 16384 and 16000 bytes held, at
    // most 385 more are read.
    connection.buffer += socket->read(_options.requestLimit + 1 - connection.buffer.size());
    const QByteArray &buffer = connection.buffer;

    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // No blank line within the limit means the head alone is too large.
        if (buffer.size() > _options.requestLimit)
            _answer(socket, 400);
        return;
    }
    // Lines are split at "\n"; `trimmed` removes the "\r" left on each.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // Needs exactly method, target and an HTTP/1.x version.
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        _answer(socket, 400);
        return;
    }
    const QByteArray &method = requestLine[0];
    const QByteArray &target = requestLine[1];
    if (!_options.methods.contains(method)) {
        _answer(socket, 405);
        return;
    }

    Params params;
    const qsizetype mark = target.indexOf('?');
    if (mark >= 0)
        params = decodeFields(target.mid(mark + 1));
    if (method == "POST") {
        std::optional<qsizetype> length;
        // Chunked bodies are refused, because only a Content-Length body is read. When several
        // valid Content-Length lines come, the last one counts.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            if (name == "transfer-encoding") {
                _answer(socket, 400);
                return;
            }
            bool valid = false;
            const qsizetype value = lines[i].mid(colon + 1).trimmed().toLongLong(&valid);
            if (colon > 0 && name == "content-length" && valid && value >= 0)
                length = value;
        }
        // Compared without adding to the length, which may be as large as a number can be.
        if (!length || *length > _options.requestLimit - (headEnd + 4)) {
            _answer(socket, 400);
            return;
        }
        // The body is incomplete, so nothing is answered yet; the next readyRead parses the whole
        // buffer again.
        if (buffer.size() < headEnd + 4 + *length)
            return;
        params = decodeFields(buffer.mid(headEnd + 4, *length));
    }

    if (!hasAny(params, _options.finishKeys)) {
        _answer(socket, 404);
        return;
    }
    // A missing "state" never matches, even when `_options.state` is empty.
    const bool ours = params.contains(QStringLiteral("state")) && params.value(QStringLiteral("state")) == _options.state;
    const bool signedIn = ours && hasAny(params, _options.successKeys) && !params.contains(QStringLiteral("error"));
    // The page goes out first. The reply is only recorded here and handed on by `_written` once
    // the page has been written, or by the disconnected handler.
    _answer(socket, 200, landingPage(signedIn, _options.signedInHeading));
    if (!ours) {
        Log::w(_options.tag, QStringLiteral("ignored a sign-in reply that is not for this sign-in"));
        return;
    }
    // After the wait has ended, a reply is still answered but nothing is stored, so it changes
    // nothing.
    if (!_ended)
        _connections[socket].reply = params;
}

void LoopbackListener::_answer(QTcpSocket *socket, int status, const QByteArray &body)
{
    _connections[socket].answered = true;
    // Content-Length is always sent, even 0. "Connection: close" keeps the browser from reusing
    // the socket.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
    if (!body.isEmpty())
        out += "Content-Type: text/html; charset=utf-8\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += body;
    socket->write(out);
}

void LoopbackListener::_written(QTcpSocket *socket)
{
    const auto it = _connections.find(socket);
    // `bytesWritten` fires for each chunk; the socket is closed only when nothing is left to
    // write. Answers with an error status end here too, without a reply.
    if (it == _connections.end() || socket->bytesToWrite() > 0)
        return;
    const std::optional<Params> reply = it->reply;
    _connections.erase(it);
    // The signals are cut first, so the disconnected handler won't also handle this socket.
    socket->disconnect(this);
    socket->disconnectFromHost();
    socket->deleteLater();
    if (reply)
        _finish(reply);
}

void LoopbackListener::_finish(std::optional<Params> params)
{
    // Only the first call counts; later replies, cancels and closes do nothing.
    if (_ended)
        return;
    _ended = true;
    _outcome = std::move(params);
    emit ended();
    // The handle is cleared before resuming, so the suspended `reply` runs once, right here, and
    // frees its timer.
    if (const std::coroutine_handle<> waiting = std::exchange(_waiting, {}))
        waiting.resume();
}

} // namespace beamup
