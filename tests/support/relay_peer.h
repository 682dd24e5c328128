#pragma once

#include "local_http_server.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace beamup::test {

// A stand-in for the relay service on 127.0.0.1 and a free port. It speaks the relay's HTTP API
// under a base path: POST v1/sessions, GET and DELETE v1/sessions/<id>, POST v1/logs/<device id>,
// each only with the bearer token it was given (401 otherwise). A new session's publish address
// is the configured publish base, "/" and the session id (for example an application of a local
// RTMP ingest); its destinations report the states the test scripts, "waiting" until then.
class RelayPeer : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString secret = QStringLiteral("relay-test-secret");
        // The session's publish address is this, "/" and the session id.
        QString publishBase = QStringLiteral("rtmp://127.0.0.1:1935/live");
        // The path under which the API answers: "/" or, for example, "/api/".
        QString basePath = QStringLiteral("/");
    };

    struct Destination {
        QString id;
        QString url;
        QString state = QStringLiteral("waiting");
    };

    struct Session {
        QString id;
        QString publishUrl;
        bool bonded = false;
        QList<Destination> destinations;
    };

    explicit RelayPeer(Options options, QObject *parent = nullptr);
    RelayPeer() : RelayPeer(Options{}) {}

    // The address to configure as RELAY_URL: "http://127.0.0.1:<port>" and the base path.
    [[nodiscard]] QString baseUrl() const;
    [[nodiscard]] const Options &options() const { return _options; }

    // Scripting.
    void setRefuseSessions(bool refuse) { _refuseSessions = refuse; }
    void setRefuseBonded(bool refuse) { _refuseBonded = refuse; }
    // While late, requests are carried out (a session is opened, a log stored) but the answer
    // never comes: the client gives up at its time limit without learning the outcome.
    void setLate(bool late) { _late = late; }
    // The id of the next session (then "s1", "s2", … again).
    void setNextSessionId(QString id) { _nextSessionId = std::move(id); }
    // The publish address of the next session, in place of the publish base and its id.
    void setNextPublishUrl(QString url) { _nextPublishUrl = std::move(url); }
    // The next request, whatever it asks, gets this answer (it is still recorded, nothing changes).
    void answerNext(LocalHttpResponse response) { _nextAnswer = std::move(response); }
    // Sets the state the relay reports for a destination of an open session.
    void setState(const QString &session, const QString &destination, const QString &state);

    // Inspection.
    [[nodiscard]] QList<Session> openSessions() const { return _sessions.values(); }
    // The ids of the sessions deleted, in order.
    [[nodiscard]] const QStringList &deletedSessions() const { return _deleted; }
    // Uploaded logs: device id and text, in order.
    [[nodiscard]] const QList<std::pair<QString, QByteArray>> &logs() const { return _logs; }
    [[nodiscard]] const QList<LocalHttpRequest> &requests() const { return _server.requests(); }

private:
    LocalHttpResponse _answer(const LocalHttpRequest &request);
    LocalHttpResponse _carryOut(const LocalHttpRequest &request);
    LocalHttpResponse _create(const LocalHttpRequest &request);
    LocalHttpResponse _states(const QString &id) const;
    LocalHttpResponse _delete(const QString &id);

    Options _options;
    LocalHttpServer _server;
    QMap<QString, Session> _sessions;
    QStringList _deleted;
    QList<std::pair<QString, QByteArray>> _logs;
    bool _refuseSessions = false;
    bool _refuseBonded = false;
    bool _late = false;
    int _sessionCount = 0;
    std::optional<QString> _nextSessionId;
    std::optional<QString> _nextPublishUrl;
    std::optional<LocalHttpResponse> _nextAnswer;
};

} // namespace beamup::test
