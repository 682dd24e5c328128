#pragma once

#include "core/clock.h"
#include "services/net/http_client.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <expected>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace beamup {

// How a gRPC call ended: a status code (0 is OK) and its message.
struct GrpcStatus {
    enum Code : int {
        ok = 0,
        cancelled = 1,
        unknown = 2,
        invalidArgument = 3,
        notFound = 5,
        permissionDenied = 7,
        resourceExhausted = 8,
        failedPrecondition = 9,
        unimplemented = 12,
        internal = 13,
        unavailable = 14,
        dataLoss = 15,
        unauthenticated = 16,
    };

    int code = ok;
    QString message;

    [[nodiscard]] bool isOk() const { return code == ok; }
    // "status 5 (chat not found)": what a log line shows.
    [[nodiscard]] QString toString() const;
    // The status gRPC gives an answer with this HTTP status and no gRPC status of its own.
    [[nodiscard]] static GrpcStatus fromHttp(int httpStatus);

    friend bool operator==(const GrpcStatus &, const GrpcStatus &) = default;
};

// Cuts a response body into gRPC messages: each is a flag byte (0: as it is, 1: compressed with
// the answer's encoding), a 4-byte big-endian length and the message. Chunks may end anywhere,
// inside a prefix too. Of the encodings, gzip is read.
class GrpcFrameReader {
public:
    // gRPC's own default for the largest message.
    static constexpr quint32 kLargestMessage = 4 * 1024 * 1024;

    // Larger messages than `largest` are refused before anything is allocated for them, and
    // compressed ones once they unpack to more.
    explicit GrpcFrameReader(quint32 largest = kLargestMessage) : _largest(largest) {}

    // The answer's "grpc-encoding": what compressed messages are compressed with.
    void setEncoding(QByteArray encoding) { _encoding = std::move(encoding); }

    // The messages completed by this chunk, in order; an error once the body is malformed.
    [[nodiscard]] std::expected<QList<QByteArray>, QString> feed(QByteArrayView chunk);
    // Whether a message was begun and not finished.
    [[nodiscard]] bool hasPartial() const { return !_pending.isEmpty(); }

private:
    quint32 _largest;
    QByteArray _pending;
    QByteArray _encoding;
};

// One server-streaming gRPC call over HTTP/2: the request is sent as a single message, every
// message of the answer comes out of `message` as it arrives, one per turn of the event loop, and
// `finished` tells the status once, after the last message. The call starts at once, on a network
// manager of its own (a channel per call, shut down with it).
//
// A call whose connection (TCP, and TLS over https) is not up within `connectLimit` ends as
// unavailable. Once connected the call stays open however long the server keeps quiet, its
// response headers included: servers send those with the first message. Qt's HTTP/2 client
// sends no keep-alive pings of its own, and the server's own settings frame is not visible
// through it; a call that stays silent for `silenceLimit` is ended as unavailable instead, so a
// connection that died unnoticed (or a peer that never speaks) is replaced. Messages that come
// faster than they are told, more than `kMostWaiting` of the largest at once, end the call as
// resource exhausted.
class GrpcStreamCall : public QObject {
    Q_OBJECT

public:
    struct Limits {
        std::chrono::milliseconds connectLimit{20'000};
        std::chrono::milliseconds silenceLimit{180'000};
        // A longer message ends the call as DATA_LOSS.
        quint32 largestMessage = GrpcFrameReader::kLargestMessage;
    };

    // `base` must be https, or http (h2c) to a loopback address; the call fails at once otherwise,
    // before any metadata is sent.
    GrpcStreamCall(const QUrl &base, const QString &method, const QByteArray &request, const HttpHeaders &metadata,
                   Clock &clock, Limits limits, QObject *parent = nullptr);
    ~GrpcStreamCall() override;

    // The most messages of the largest size that may wait to be told, each telling taking a turn
    // of the event loop.
    static constexpr qsizetype kMostWaiting = 4;

    // Ends the call: `finished` with this status, unless it has finished already.
    void fail(GrpcStatus status);
    // Ends the call as cancelled.
    void cancel() { fail({GrpcStatus::cancelled, QStringLiteral("cancelled")}); }
    // How the call ended; none while it runs.
    [[nodiscard]] const std::optional<GrpcStatus> &status() const { return _status; }

signals:
    void message(const QByteArray &message);
    // Told once; `status` then says how.
    void finished();

private:
    void _read();
    // Tells the next waiting message, and the end once none waits after the answer ended.
    void _tellNext();
    void _end();
    void _finish(GrpcStatus status);

    Clock &_clock;
    Limits _limits;
    QNetworkAccessManager *_manager = nullptr;
    QPointer<QNetworkReply> _reply;
    ClockTimer *_connectTimer = nullptr;
    ClockTimer *_silenceTimer = nullptr;
    GrpcFrameReader _frames;
    // Messages read and not yet told, oldest first, and their bytes.
    QList<QByteArray> _waiting;
    qsizetype _waitingBytes = 0;
    // The answer has ended; its status is told once every message has been.
    bool _answerEnded = false;
    std::optional<GrpcStatus> _status;
};

} // namespace beamup
