/*
 * Runs the GStreamer RTSP camera script under python3, and learns the four ports it bound from the
 * "ready" line it prints. The URL methods build addresses from the host, one of those ports and a
 * path the script serves. Before a successful `start`, every port is 0.
 */
#include "rtsp_camera_peer.h"

#include "test_folders.h"

#include <QDeadlineTimer>
#include <QUrl>

namespace beamup::test {

RtspCameraPeer::~RtspCameraPeer() { stop(); }

bool RtspCameraPeer::start()
{
    // The script's standard error goes straight to the test's; only its standard output is read
    // for the ready line.
    _server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter, where python3-gst-1.0 installs. The server binds ports the system
    // picks and keeps them, so no other test can take one between a choice and its use.
    _server.start(QStringLiteral("/usr/bin/python3"),
                  {sourceDir() + QStringLiteral("/tests/peers/rtsp_camera.py"), QStringLiteral("--address"), _host,
                   QStringLiteral("--user"), user(), QStringLiteral("--password"), password()});
    if (!_server.waitForStarted(5000)) {
        qWarning("the RTSP camera did not start");
        return false;
    }
    // Python and GStreamer take their time to start on a busy machine, a loaded core alone many
    // seconds.
    QDeadlineTimer deadline(60000);
    // The wait also ends early when the script exits.
    while (!deadline.hasExpired() && _server.state() == QProcess::Running) {
        // When no line comes within 200 ms, the loop goes back to check the deadline and whether
        // the script still runs.
        if (!_server.canReadLine() && !_server.waitForReadyRead(200))
            continue;
        // "ready <port> <secure port> <silent port> <refused port>"
        const QList<QByteArray> words = _server.readLine().simplified().split(' ');
        // Any other output line is skipped; only a five-word line that begins with "ready" counts.
        if (words.size() != 5 || words.first() != "ready")
            continue;
        // A word that is not a number gives port 0.
        _port = words[1].toUShort();
        _securePort = words[2].toUShort();
        _silentPort = words[3].toUShort();
        _refusedPort = words[4].toUShort();
        return true;
    }
    qWarning("the RTSP camera did not get ready");
    return false;
}

void RtspCameraPeer::stop()
{
    if (_server.state() == QProcess::NotRunning)
        return;
    // Termination is asked for first; after 3 s the process is killed.
    _server.terminate();
    if (!_server.waitForFinished(3000)) {
        _server.kill();
        _server.waitForFinished(3000);
    }
}

QString RtspCameraPeer::_address(quint16 port, const QString &path) const
{
    return QStringLiteral("rtsp://%1:%2/%3").arg(_host).arg(port).arg(path);
}

QString RtspCameraPeer::videoUrl() const { return _address(_port, QStringLiteral("video")); }
QString RtspCameraPeer::avUrl() const { return _address(_port, QStringLiteral("av")); }
QString RtspCameraPeer::soundUrl() const { return _address(_port, QStringLiteral("sound")); }
QString RtspCameraPeer::lateSoundUrl(int seconds, bool busy) const
{
    // For example, `lateSoundUrl(-1)` gives path "late-sound-never", and `lateSoundUrl(3, true)`
    // gives "late-sound-3-busy".
    return _address(_port, QStringLiteral("late-sound-%1%2")
                               .arg(seconds < 0 ? QStringLiteral("never") : QString::number(seconds),
                                    busy ? QStringLiteral("-busy") : QString()));
}

QString RtspCameraPeer::slowStartUrl() const
{
    return _address(_port, QStringLiteral("slow-start"));
}

QString RtspCameraPeer::pauseUrl(int seconds, bool soundToo) const
{
    // For example, `pauseUrl(20, true)` gives path "pause-20-all".
    return _address(_port, QStringLiteral("pause-%1%2").arg(seconds).arg(soundToo ? QStringLiteral("-all") : QString()));
}
QString RtspCameraPeer::missingUrl() const { return _address(_port, QStringLiteral("Streaming/Channels/404")); }
QString RtspCameraPeer::silentUrl() const { return _address(_silentPort, QStringLiteral("Streaming/Channels/401")); }
QString RtspCameraPeer::refusedUrl() const { return _address(_refusedPort, QStringLiteral("Streaming/Channels/401")); }

QString RtspCameraPeer::secureUrl(const QString &user, const QString &password) const
{
    if (user.isEmpty())
        return _address(_securePort, QStringLiteral("secure"));
    // User and password are percent-encoded, so characters such as "@" or ":" in them cannot end
    // the login part of the address early.
    return QStringLiteral("rtsp://%1:%2@%3:%4/secure")
        .arg(QString::fromUtf8(QUrl::toPercentEncoding(user)), QString::fromUtf8(QUrl::toPercentEncoding(password)), _host)
        .arg(_securePort);
}

} // namespace beamup::test
