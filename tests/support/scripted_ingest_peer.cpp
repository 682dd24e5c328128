/*
 * Runs the Python RTMP ingest as a child process driven by a JSON script in a temporary folder,
 * and reads back what it did from a JSON-lines log in that same folder. start writes the script,
 * launches the peer and reads its standard output until a line reports "ready" with a nonzero
 * port. stop terminates the peer and kills it if it lingers. events() reads only the log bytes
 * added since its last call, keeps an unfinished last line for later, and caches the parsed
 * objects. The filtered lookups and waitFor all go through it, so each call also picks up new
 * events.
 */
#include "scripted_ingest_peer.h"

#include "test_folders.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

namespace beamup::test {

ScriptedIngestPeer::~ScriptedIngestPeer() { stop(); }

bool ScriptedIngestPeer::start()
{
    const QString scriptPath = _dir.filePath(QStringLiteral("script.json"));
    QFile script(scriptPath);
    // Fails before any process starts if the temporary folder couldn't be made or the script
    // couldn't be written; a negative write count means failure.
    if (!_dir.isValid() || !script.open(QIODevice::WriteOnly) || script.write(_script) < 0)
        return false;
    script.close();
    // Forwarding standard error puts the peer's errors in the test output and leaves standard
    // output free for the ready line.
    _peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter: the peer needs nothing but its standard library.
    _peer.start(QStringLiteral("/usr/bin/python3"),
                {sourceDir() + QStringLiteral("/tests/peers/scripted_ingest.py"), QStringLiteral("--script-file"), scriptPath,
                 QStringLiteral("--log"), _dir.filePath(QStringLiteral("events.jsonl"))});
    if (!_peer.waitForStarted(5000)) {
        qWarning("the scripted ingest did not start");
        return false;
    }
    QDeadlineTimer deadline(10000);
    // Each read waits at most 200 ms, so the loop notices both the 10 s deadline and the peer
    // exiting.
    while (!deadline.hasExpired() && _peer.state() == QProcess::Running) {
        if (_peer.canReadLine() || _peer.waitForReadyRead(200)) {
            const QJsonObject ready = QJsonDocument::fromJson(_peer.readLine()).object();
            // A missing or non-numeric port reads as 0, which keeps the loop waiting; any other
            // line that is read still overwrites _port.
            _port = quint16(ready.value(QStringLiteral("port")).toInt());
            if (ready.value(QStringLiteral("event")) == QLatin1String("ready") && _port != 0)
                return true;
        }
    }
    qWarning("the scripted ingest did not get ready");
    return false;
}

void ScriptedIngestPeer::stop()
{
    if (_peer.state() == QProcess::NotRunning)
        return;
    _peer.terminate();
    // After 3 s with no exit, kill forces the peer down.
    if (!_peer.waitForFinished(3000)) {
        _peer.kill();
        _peer.waitForFinished(3000);
    }
}

QString ScriptedIngestPeer::publishUrl(const QString &key) const
{
    return QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(_port).arg(key);
}

QString ScriptedIngestPeer::keyHash(const QString &key)
{
    // Keeps the first 16 hex digits, that is 64 bits, of the key's SHA-256.
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QList<QJsonObject> ScriptedIngestPeer::events()
{
    QFile log(_dir.filePath(QStringLiteral("events.jsonl")));
    if (log.open(QIODevice::ReadOnly) && log.seek(_logRead)) {
        const QByteArray more = log.readAll();
        // _logRead is a byte offset into the log, so each call reads only what was appended since
        // the last one.
        _logRead += more.size();
        _partial += more;
        // The peer writes whole lines, but one may be read before its end has been written.
        const qsizetype end = _partial.lastIndexOf('\n');
        // For example, with _partial holding "a\nb\nc", end is 3: "a" and "b" are parsed and "c"
        // waits for the next call; lines that don't parse as JSON objects are dropped.
        if (end >= 0) {
            for (const QByteArray &line : _partial.left(end).split('\n')) {
                const QJsonDocument event = QJsonDocument::fromJson(line);
                if (event.isObject())
                    _events.append(event.object());
            }
            _partial.remove(0, end + 1);
        }
    }
    return _events;
}

QList<QJsonObject> ScriptedIngestPeer::events(const QString &kind, int connection)
{
    QList<QJsonObject> found;
    for (const QJsonObject &event : events()) {
        if (event.value(QStringLiteral("event")) == kind
            && (connection == 0 || event.value(QStringLiteral("conn")).toInt() == connection))
            found.append(event);
    }
    return found;
}

QList<QJsonObject> ScriptedIngestPeer::commands(const QString &name, int connection)
{
    QList<QJsonObject> found;
    for (const QJsonObject &event : events(QStringLiteral("command"), connection)) {
        if (event.value(QStringLiteral("name")) == name)
            found.append(event);
    }
    return found;
}

bool ScriptedIngestPeer::waitFor(const QString &kind, int timeoutMs, qsizetype count)
{
    // qWaitFor keeps processing events while it polls, and each poll re-reads the log through
    // events().
    return QTest::qWaitFor([&] { return events(kind).size() >= count; }, timeoutMs);
}

} // namespace beamup::test
