#pragma once

#include "core/app_error.h"
#include "core/clock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace beamup {

// Names and values of a query or a form body, in their order.
using HttpFields = QList<std::pair<QString, QString>>;
using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request: method, address, headers and body.
struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;

    // A request without a body; `query` is added to the address's query.
    [[nodiscard]] static HttpRequest plain(QByteArray method, QUrl url, const HttpFields &query = {});
    // A POST of `fields` as an application/x-www-form-urlencoded body.
    [[nodiscard]] static HttpRequest form(QUrl url, const HttpFields &fields);
    // A request whose body is the compact JSON text of `body`.
    [[nodiscard]] static HttpRequest json(QByteArray method, QUrl url, const QJsonObject &body);

    // Adds a header; returns the request so calls can be chained.
    HttpRequest &&withHeader(QByteArray name, QByteArray value) &&;

    // `fields` joined as name=value pairs with "&", every character but the unreserved ones
    // percent-encoded ("+" too, which servers would otherwise read as a blank).
    [[nodiscard]] static QByteArray encodeFields(const HttpFields &fields);
    // The address without its query, fragment and login, its path segments that hold ids or
    // positions written "<id>": what may appear in a log line.
    [[nodiscard]] static QString redacted(const QUrl &url);
    // Whether tokens and keys may be sent to this address: https, or http to a loopback address.
    [[nodiscard]] static bool isSafeBase(const QUrl &base);
};

// The answer of a server, whatever its status.
struct HttpReply {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    // The body parsed as JSON already, off the UI thread, by a client of a JSON service (see
    // HttpClient::setJsonAnswers); none when it wasn't.
    std::optional<Result<QJsonValue>> parsedJson{};

    [[nodiscard]] bool isSuccess() const { return status >= 200 && status <= 299; }
    // The value of a header (name compared without regard to case), or none.
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
    // The body parsed as one JSON value of any type; an error when it is not JSON. Parsed here
    // unless the client parsed it already.
    [[nodiscard]] Result<QJsonValue> json() const;
    // `body` parsed as `json` does.
    [[nodiscard]] static Result<QJsonValue> parseJson(const QByteArray &body, int status);
    // The body parsed as a JSON object; an error when it is not JSON or not an object.
    [[nodiscard]] Result<QJsonObject> jsonObject() const;
};

// The HTTP client of one service: every request ends within a time limit, redirects are not
// followed, and a failure to get an answer at all (no connection, time limit, broken transfer)
// is an error, while any answer with a status, 4xx and 5xx included, is a reply. An answer whose
// body grows past the answer limit (`kMaxAnswerBytes` unless set lower) is given up as
// unreadable rather than held in memory. The services log in with their own tokens and headers:
// a login inside an address is never sent, and no HTTP authentication challenge is answered.
// The client of a JSON service has each answer's body parsed on a reader thread (ReaderPool)
// before `send` gives it back, so that no answer, however long, holds up the window.
class HttpClient : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;

    HttpClient(Clock &clock, std::chrono::milliseconds timeLimit, QObject *parent = nullptr);
    // Ends the requests still running with an error.
    ~HttpClient() override;

    [[nodiscard]] std::chrono::milliseconds timeLimit() const { return _timeLimit; }
    // A service whose answers are small gives up earlier on a larger one.
    void setAnswerLimit(qint64 bytes) { _answerLimit = bytes; }
    // The service answers in JSON: every answer's body is parsed as it arrives, off the UI thread
    // (HttpReply::parsedJson).
    void setJsonAnswers(bool json) { _jsonAnswers = json; }

    // The kind of a failure of `send` or of reading its answer, for a log line that must not
    // carry the address: "TimeoutError", "AnswerTooLargeError", "FormatError" (an answer that
    // can't be read) or "NetworkError" (no connection, name resolution, TLS, a broken transfer).
    [[nodiscard]] static QString failureKind(const AppError &error);

    // Sends the request and waits for the whole answer, at most the time limit (or `timeLimit`
    // when given). The error's detail names the method, the address without its query and the
    // failure.
    [[nodiscard]] QCoro::Task<Result<HttpReply>> send(HttpRequest request,
                                                      std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

private:
    Clock &_clock;
    std::chrono::milliseconds _timeLimit;
    qint64 _answerLimit = kMaxAnswerBytes;
    bool _jsonAnswers = false;
    QNetworkAccessManager *_manager;
};

} // namespace beamup
