// The link stand-in on its own, for measuring by hand how a program fares on a road's uplink.
// It runs one command in the far namespace (the ingest, 10.78.0.2) and one in the near namespace
// (the broadcasting PC, 10.78.0.1), both through /bin/sh -c, prints the link's counters to stderr
// once a second, and takes commands on stdin, a line each:
//   blackout <seconds>   drops every frame both ways for that long; says when TCP got through again
//   rate <kbit/s>        the bottleneck's rate, 0 for none
//   rtt <ms>             the round trip
//   loss <percent>       the frames lost at random
//   quit                 ends the commands and the link (so does the end of stdin)
//
// It needs no root when run in namespaces of its own, from the checkout (one line each):
//   tests/support/in_own_namespaces build/tests/support/beamup_link --rtt 300 --rate 20000
//       --far "nginx -p /tmp/ingest -c /tmp/ingest/nginx.conf -e /tmp/ingest/error.log -g 'user root root;'"
//       --near "ffmpeg -nostdin -re -f lavfi -i testsrc2=size=1280x720:rate=30 -c:v libx264 -f flv rtmp://10.78.0.2:1935/live/k"
// nginx there runs as the namespaces' root, the only user they know, so it keeps its folders rather
// than hand them to another. Its configuration is tests/peers/nginx-rtmp.conf.in with the
// placeholders filled and the RTMP server on 10.78.0.2 rather than 127.0.0.1:
//   mkdir -p /tmp/ingest/records
//   sed -e 's|@MODULE@|/usr/lib/nginx/modules/ngx_rtmp_module.so|' -e 's|@PREFIX@|/tmp/ingest|'
//       -e 's|127.0.0.1:@RTMP_PORT@|10.78.0.2:1935|' -e 's|@CONTROL_PORT@|8080|'
//       tests/peers/nginx-rtmp.conf.in > /tmp/ingest/nginx.conf
#include "emulated_link.h"
#include "platform/quit_signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <cstdio>

using namespace beamup::test;
using Direction = EmulatedLink::Direction;

namespace {

void say(const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); }

// One direction's counters, with its rate over the second since `before`.
QString described(const EmulatedLink::Counters &now, const EmulatedLink::Counters &before)
{
    return QStringLiteral("%1 frames, %2 kbit/s, lost %3, queue drops %4, blackout drops %5")
        .arg(now.passedFrames)
        .arg((now.passedBytes - before.passedBytes) * 8 / 1000)
        .arg(now.lostFrames)
        .arg(now.queueDrops)
        .arg(now.blackoutDrops);
}

// Carries out a command typed on stdin other than "quit"; false when there is no such command.
bool obey(EmulatedLink &link, const QStringList &words)
{
    bool number = words.size() == 2;
    const double value = number ? words[1].toDouble(&number) : 0;
    if (!number)
        return false;
    EmulatedLink::Shape shape = link.shape();
    if (words[0] == QLatin1String("blackout")) {
        link.blackout(std::chrono::milliseconds(qint64(value * 1000)));
        return true;
    }
    if (words[0] == QLatin1String("rate"))
        shape.rateBps = qint64(value * 1000);
    else if (words[0] == QLatin1String("rtt"))
        shape.rtt = std::chrono::milliseconds(qint64(value));
    else if (words[0] == QLatin1String("loss"))
        shape.loss = value / 100;
    else
        return false;
    link.setShape(shape);
    return true;
}

// Runs `command` through the shell in `space`, its output and errors on this program's, in a
// process group of its own, so that everything it starts ends with it: the group's number, 0 when
// there is no command.
qint64 run(QProcess &process, const QString &space, const QString &role, const QString &command)
{
    if (command.isEmpty())
        return 0;
    QObject::connect(&process, &QProcess::finished, [role](int code) {
        say(QStringLiteral("%1 command ended with exit code %2").arg(role).arg(code));
    });
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    const InNamespace inside(space);
    if (!inside.entered())
        qFatal("could not enter %s", qPrintable(space));
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    return process.processId();
}

void stop(QProcess &process, qint64 group)
{
    if (group <= 0)
        return;
    ::kill(pid_t(-group), SIGTERM);
    if (!process.waitForFinished(5000))
        ::kill(pid_t(-group), SIGKILL);
    process.waitForFinished(5000);
    // What the shell started may outlive it.
    ::kill(pid_t(-group), SIGKILL);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("A road's uplink between two network namespaces."));
    options.addHelpOption();
    const QCommandLineOption rtt(QStringLiteral("rtt"), QStringLiteral("The round trip."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption rate(QStringLiteral("rate"), QStringLiteral("The bottleneck's rate, 0 for none."),
                                  QStringLiteral("kbit/s"), QStringLiteral("0"));
    const QCommandLineOption loss(QStringLiteral("loss"), QStringLiteral("Frames lost at random."), QStringLiteral("percent"),
                                  QStringLiteral("0"));
    const QCommandLineOption queue(QStringLiteral("queue"),
                                   QStringLiteral("The bottleneck's queue; by default the larger of 64 KiB and 100 ms at the rate."),
                                   QStringLiteral("bytes"), QStringLiteral("0"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Starts the random losses."), QStringLiteral("n"),
                                  QStringLiteral("1"));
    const QCommandLineOption far(QStringLiteral("far"), QStringLiteral("The command to run in the far namespace (10.78.0.2)."),
                                 QStringLiteral("command"));
    const QCommandLineOption near(QStringLiteral("near"), QStringLiteral("The command to run in the near namespace (10.78.0.1)."),
                                  QStringLiteral("command"));
    options.addOptions({rtt, rate, loss, queue, seed, far, near});
    options.process(app);

    EmulatedLink::Shape shape;
    shape.rtt = std::chrono::milliseconds(options.value(rtt).toLongLong());
    shape.rateBps = qint64(options.value(rate).toDouble() * 1000);
    shape.loss = options.value(loss).toDouble() / 100;
    shape.queueBytes = options.value(queue).toLongLong();
    EmulatedLink link(options.value(seed).toULongLong());
    if (!link.start(shape)) {
        say(QStringLiteral("no link: ") + link.reason());
        return 1;
    }
    say(QStringLiteral("near %1 in %2, far %3 in %4")
            .arg(EmulatedLink::nearAddress(), link.nearNamespace(), EmulatedLink::farAddress(), link.farNamespace()));

    QProcess farCommand;
    QProcess nearCommand;
    const qint64 farGroup = run(farCommand, link.farNamespace(), QStringLiteral("far"), options.value(far));
    const qint64 nearGroup = run(nearCommand, link.nearNamespace(), QStringLiteral("near"), options.value(near));

    EmulatedLink::Counters up = link.counters(Direction::NearToFar);
    EmulatedLink::Counters down = link.counters(Direction::FarToNear);
    bool awaitingRecovery = false;
    QTimer everySecond;
    QObject::connect(&everySecond, &QTimer::timeout, [&] {
        const EmulatedLink::Counters upNow = link.counters(Direction::NearToFar);
        const EmulatedLink::Counters downNow = link.counters(Direction::FarToNear);
        say(QStringLiteral("near→far %1 | far→near %2").arg(described(upNow, up), described(downNow, down)));
        up = upNow;
        down = downNow;
        if (awaitingRecovery && link.recoveredAfter()) {
            say(QStringLiteral("TCP got through again %1 ms after the blackout began").arg(link.recoveredAfter()->count()));
            awaitingRecovery = false;
        }
    });
    everySecond.start(1000);

    QByteArray typed;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[1024];
        const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (size <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        typed.append(buffer, size);
        for (qsizetype end = typed.indexOf('\n'); end >= 0; end = typed.indexOf('\n')) {
            const QStringList words = QString::fromUtf8(typed.left(end)).simplified().split(u' ', Qt::SkipEmptyParts);
            typed.remove(0, end + 1);
            if (words == QStringList{QStringLiteral("quit")}) {
                app.quit();
                return;
            }
            if (words.isEmpty())
                continue;
            if (!obey(link, words))
                say(QStringLiteral("commands: blackout <seconds>, rate <kbit/s>, rtt <ms>, loss <percent>, quit"));
            else if (words[0] == QLatin1String("blackout"))
                awaitingRecovery = true;
        }
    });

    beamup::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &beamup::QuitSignals::requested, &app, &QCoreApplication::quit);
    const int code = app.exec();
    stop(nearCommand, nearGroup);
    stop(farCommand, farGroup);
    return code;
}
