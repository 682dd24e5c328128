/*
 * start runs pulseaudio in the foreground with its home, runtime and config folders all pointing
 * into a temporary folder. It then polls until the native socket file appears, and only then saves
 * the caller's PULSE_SERVER and replaces it. stop restores the saved value and ends the process,
 * first politely and then by force.
 */
#include "pulse_sound_server.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

namespace beamup::test {

PulseSoundServer::~PulseSoundServer() { stop(); }

bool PulseSoundServer::start()
{
    const QString socket = _dir.filePath(QStringLiteral("native"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every folder pulseaudio looks in points at the private folder, so it finds neither the
    // user's server nor the user's configuration.
    for (const char *name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "XDG_CONFIG_HOME"})
        env.insert(QString::fromLatin1(name), _dir.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    _server.setProcessEnvironment(env);
    _server.setProcessChannelMode(QProcess::MergedChannels);
    // Both channels go to pulseaudio.log in that folder, the file named by the warning below.
    _server.setStandardOutputFile(_dir.filePath(QStringLiteral("pulseaudio.log")));
    _server.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                   QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                   QStringLiteral("--load=module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
                   QStringLiteral("--load=module-null-sink sink_name=speakers"),
                   QStringLiteral("--load=module-sine-source source_name=tone frequency=440")});
    if (!_server.waitForStarted(5000)) {
        qWarning("pulseaudio did not start");
        return false;
    }
    QDeadlineTimer deadline(10000);
    // The socket file's appearance is taken as the server listening. A process that exits
    // meanwhile ends the wait at once instead of after 10 s.
    while (!QFileInfo::exists(socket)) {
        if (deadline.hasExpired() || _server.state() != QProcess::Running) {
            qWarning("pulseaudio did not listen; see %s", qPrintable(_dir.filePath(QStringLiteral("pulseaudio.log"))));
            return false;
        }
        QThread::msleep(50);
    }
    // Saved only once the start has succeeded. Whether the variable was set is kept apart from its
    // value, so an unset variable is unset again rather than left empty.
    _hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    _previousServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + socket.toLocal8Bit());
    return true;
}

void PulseSoundServer::stop()
{
    // With no process running, it neither restores the variable nor waits, so a second call does
    // nothing.
    if (_server.state() == QProcess::NotRunning)
        return;
    if (_hadServer)
        qputenv("PULSE_SERVER", _previousServer);
    else
        qunsetenv("PULSE_SERVER");
    _server.terminate();
    // Gives the server 3 s to exit on SIGTERM before killing it.
    if (!_server.waitForFinished(3000)) {
        _server.kill();
        _server.waitForFinished(3000);
    }
}

} // namespace beamup::test
