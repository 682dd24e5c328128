// The program's start with many saved stream-key destinations: the time from the start of the
// process to its window's first frame, and to the first frame after the controller has restored
// every destination (the tiles drawn), and the memory the process then holds, each beside the same
// start with no destination saved. Each start runs in a process of its own (this program again),
// as the program does, over stores prepared beforehand in a home folder of its own; runs of the
// sizes alternate, and the table gives medians with the minimum and maximum.
//
// Usage: bench_startup [destinations, default 100] [runs, default 5]
//        bench_startup --smoke (one run of each)

#include "core/detach.h"
#include "platform/app_folders.h"
#include "services/store/secure_store.h"
#include "services/store/settings_store.h"
#include "state/app_controller.h"
#include "ui/app_wiring.h"
#include "ui/window/main_window.h"

#include "bench_verdict.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(BeamupPlugin)

using namespace beamup;
using namespace beamup::bench;

namespace {

void nameTheApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("com.skelbrook"));
    QCoreApplication::setApplicationName(QStringLiteral("Beamup"));
}

// Kilobytes of a "Vm…:" line of this process's status.
qint64 statusKb(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// In the home folder the environment names: `count` stream-key destinations saved, switched on
// and set up with an address and a key, and the welcome seen.
int prepare(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = QByteArray(argv[2]).toInt();
    nameTheApplication();
    std::unique_ptr<SettingsStore> settings = QCoro::waitFor(SettingsStore::open());
    SecureStore secure;
    QList<SavedDestination> saved;
    QSet<QString> enabled;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("rtmp_%1").arg(1000000 + i);
        saved.append({id, QStringLiteral("custom")});
        enabled.insert(id);
        if (!QCoro::waitFor(secure.write(id + QStringLiteral(".url"), QStringLiteral("rtmp://127.0.0.1:1935/live/")))
            || !QCoro::waitFor(secure.write(id + QStringLiteral(".key"), QStringLiteral("bench_key_%1_0123456789").arg(i)))) {
            std::fprintf(stderr, "the secure store refused\n");
            return 1;
        }
    }
    QCoro::waitFor(settings->setCustomDestinations(saved));
    QCoro::waitFor(settings->setEnabledDestinations(enabled));
    QCoro::waitFor(settings->setWelcomeSeen());
    QCoro::waitFor(settings->setLastTitle(QStringLiteral("Bench")));
    return 0;
}

// Starts as the program does and prints the milliseconds to the first frame and to the first
// frame with every destination restored, then the resident and the peak memory in kilobytes.
int start(int argc, char *argv[])
{
    QElapsedTimer since;
    since.start();
    nameTheApplication();
    qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Dark");
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));

    std::unique_ptr<AppWiring> wiring;
    MainWindow window;
    wiring = QCoro::waitFor(AppWiring::build(AppWiring::Options{}));
    if (!window.showRoot(wiring->rootProperties())) {
        std::fprintf(stderr, "the window could not be drawn\n");
        return 1;
    }
    qint64 firstFrame = -1;
    qint64 readyFrame = -1;
    const AppController &controller = wiring->services().controller();
    QObject::connect(&window.window(), &QQuickWindow::frameSwapped, &app, [&] {
        if (firstFrame < 0)
            firstFrame = since.elapsed();
        if (readyFrame < 0 && !controller.loading()) {
            readyFrame = since.elapsed();
            QCoreApplication::quit();
        }
    });
    QObject::connect(&controller, &AppController::changed, &window.window(), &QQuickWindow::update);
    detach(wiring->init(), QStringLiteral("bench"), QStringLiteral("start-up"));
    app.exec();
    std::printf("%lld %lld %lld %lld\n", firstFrame, readyFrame, statusKb("VmRSS:"), statusKb("VmHWM:"));
    std::fflush(stdout);
    std::_Exit(0);
}

struct Figures {
    QList<double> first, ready, rss, peak;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

QString spread(const QList<double> &values, const char *unit)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 %4 (%2–%3)").arg(median(values), 0, 'f', 0).arg(*low, 0, 'f', 0).arg(*high, 0, 'f', 0).arg(QLatin1String(unit));
}

QProcessEnvironment environmentOf(const QString &home, const QString &runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("BEAMUP_UNDER_TEST"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    return env;
}

bool runChild(const QProcessEnvironment &env, const QStringList &arguments, QByteArray *output)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(600'000) || child.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(arguments.join(u' ')), child.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = child.readAllStandardOutput();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--prepare")
        return prepare(argc, argv);
    if (mode == "--start")
        return start(argc, argv);

    const bool smoke = smokeRun(argc, argv);
    QCoreApplication app(argc, argv);
    const int count = !smoke && argc > 1 ? QByteArray(argv[1]).toInt() : 100;
    const int runs = smoke ? 1 : argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    BenchVerdict verdict;
    const QList<int> sizes{0, count};
    std::vector<std::unique_ptr<QTemporaryDir>> homes;
    QTemporaryDir runtime;
    for (const int size : sizes) {
        homes.push_back(std::make_unique<QTemporaryDir>());
        if (!runChild(environmentOf(homes.back()->path(), runtime.path()), {QStringLiteral("--prepare"), QString::number(size)},
                      nullptr))
            return 1;
    }
    QList<Figures> figures(sizes.size());
    for (int run = 0; run < runs; ++run) {
        for (int i = 0; i < sizes.size(); ++i) {
            QByteArray output;
            if (!runChild(environmentOf(homes[i]->path(), runtime.path()), {QStringLiteral("--start")}, &output))
                return 1;
            const QList<QByteArray> values = output.trimmed().split('\n').last().split(' ');
            const QString what = QStringLiteral("%1 destinations, run %2: ").arg(sizes.at(i)).arg(run + 1);
            figures[i].first.append(verdict.figure(what + QStringLiteral("first frame"), values.value(0).toDouble()));
            figures[i].ready.append(verdict.figure(what + QStringLiteral("destinations drawn"), values.value(1).toDouble()));
            figures[i].rss.append(verdict.figure(what + QStringLiteral("resident"), values.value(2).toDouble() / 1024));
            figures[i].peak.append(verdict.figure(what + QStringLiteral("peak"), values.value(3).toDouble() / 1024));
        }
    }
    std::printf("%-14s %-22s %-22s %-20s %-20s\n", "destinations", "first frame", "destinations drawn", "resident",
                "peak");
    for (int i = 0; i < sizes.size(); ++i) {
        std::printf("%-14d %-22s %-22s %-20s %-20s\n", sizes.at(i), qPrintable(spread(figures[i].first, "ms")),
                    qPrintable(spread(figures[i].ready, "ms")), qPrintable(spread(figures[i].rss, "MB")),
                    qPrintable(spread(figures[i].peak, "MB")));
    }
    return verdict.end();
}
