// Stand-ins for the desktop's screen saver (org.freedesktop.ScreenSaver) and logind's inhibitor
// (org.freedesktop.login1.Manager.Inhibit), both on the bus of DBUS_SESSION_BUS_ADDRESS. Every
// call, and every release of a logind lock (its descriptor closed by all holders), is printed as
// one line on standard output; "ready" once both names are owned.
//
// Options: --answer-after MS   answer Inhibit calls only after MS milliseconds
//          --never-answer      never answer Inhibit calls
//          --only-screensaver  don't stand in for logind

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_answerAfter = 0;
bool g_neverAnswer = false;

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Sends the reply now, later, or never, as the options say.
void answer(const QDBusMessage &call, const QList<QVariant> &values)
{
    if (g_neverAnswer)
        return;
    const QDBusMessage reply = call.createReply(values);
    QTimer::singleShot(g_answerAfter, [reply] { QDBusConnection::sessionBus().send(reply); });
}

class ScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        const uint cookie = ++_lastCookie;
        say(QStringLiteral("screensaver inhibit %1|%2 -> %3").arg(application, reason).arg(cookie));
        setDelayedReply(true);
        answer(message(), {QVariant::fromValue(cookie)});
        return 0;
    }

    void UnInhibit(uint cookie) { say(QStringLiteral("screensaver uninhibit %1").arg(cookie)); }

private:
    uint _lastCookie = 0;
};

class Login1Manager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        say(QStringLiteral("login1 inhibit %1|%2|%3|%4").arg(what, who, why, mode));
        setDelayedReply(true);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
            return {};
        }
        // The lock holds while any copy of the write end is open: when it closes, reading the
        // other end gives end-of-file.
        auto *watch = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(watch, &QSocketNotifier::activated, this, [watch, readEnd = ends[0]] {
            char byte;
            if (::read(readEnd, &byte, 1) > 0)
                return;
            say(QStringLiteral("login1 released"));
            watch->setEnabled(false);
            watch->deleteLater();
            ::close(readEnd);
        });
        const QDBusUnixFileDescriptor lock(ends[1]);
        ::close(ends[1]);
        answer(message(), {QVariant::fromValue(lock)});
        return {};
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    g_neverAnswer = args.contains(QStringLiteral("--never-answer"));
    if (const qsizetype at = args.indexOf(QStringLiteral("--answer-after")); at >= 0)
        g_answerAfter = args.value(at + 1).toInt();
    const bool withLogind = !args.contains(QStringLiteral("--only-screensaver"));

    QDBusConnection bus = QDBusConnection::sessionBus();
    ScreenSaver screenSaver;
    Login1Manager logind;
    bool ready = bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver, QDBusConnection::ExportAllSlots)
                 && bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
    if (withLogind)
        ready = ready && bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots)
                && bus.registerService(QStringLiteral("org.freedesktop.login1"));
    if (!ready) {
        std::fprintf(stderr, "cannot register on the session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "fake_sleep_services.moc"
