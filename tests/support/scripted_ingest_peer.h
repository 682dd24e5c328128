#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace beamup::test {

// An RTMP ingest on 127.0.0.1 that behaves as a script says, connection by connection:
// tests/peers/scripted_ingest.py, started by the test and stopped with this object. The script
// (JSON, see the peer's own description) is one behaviour for every connection or a list of them,
// the last one for every later connection; "{}" is a healthy ingest. What happened comes back as
// the peer's events: "open", "command", "media", "ack", "control", "error" and "end", each with
// its connection's number in "conn".
class ScriptedIngestPeer {
public:
    explicit ScriptedIngestPeer(QByteArray script = "{}") : _script(std::move(script)) {}
    ~ScriptedIngestPeer();
    ScriptedIngestPeer(const ScriptedIngestPeer &) = delete;
    ScriptedIngestPeer &operator=(const ScriptedIngestPeer &) = delete;

    // Starts the peer and waits until it listens; false (with a warning) when it can't.
    [[nodiscard]] bool start();
    void stop();

    [[nodiscard]] quint16 port() const { return _port; }
    // The push address of a stream key.
    [[nodiscard]] QString publishUrl(const QString &key) const;
    // What the log shows of a stream key in place of the key itself.
    [[nodiscard]] static QString keyHash(const QString &key);

    // Every event so far, oldest first.
    [[nodiscard]] QList<QJsonObject> events();
    // The events of one kind ("command", "media", …), of one connection or (0) of all.
    [[nodiscard]] QList<QJsonObject> events(const QString &kind, int connection = 0);
    // The commands received, by name, of one connection or (0) of all.
    [[nodiscard]] QList<QJsonObject> commands(const QString &name, int connection = 0);
    // How many connections were opened so far.
    [[nodiscard]] int connections() { return int(events(QStringLiteral("open")).size()); }
    // Waits until there are at least `count` events of `kind`; false when there aren't within
    // `timeoutMs`.
    [[nodiscard]] bool waitFor(const QString &kind, int timeoutMs, qsizetype count = 1);

private:
    QByteArray _script;
    QTemporaryDir _dir;
    QProcess _peer;
    quint16 _port = 0;
    qint64 _logRead = 0;
    QByteArray _partial;
    QList<QJsonObject> _events;
};

} // namespace beamup::test
