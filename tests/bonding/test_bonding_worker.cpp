// The bonding worker on a real thread with real sockets: it starts for a relay host, listens,
// registers its two loopback links at the SRTLA receiver stand-in, reports once a second, and
// stops; a relay that can't be found, a sender that can't listen and a worker that never answers
// give none. However a worker ends, no thread and no socket of it is left.
#include "core/log.h"
#include "fake_clock.h"
#include "services/bonding/pc_bonder.h"
#include "srtla_receiver_peer.h"
#include "task_await.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

using namespace beamup;
using namespace beamup::test;
using namespace std::chrono_literals;

namespace {

const QHostAddress kFirst(QStringLiteral("127.0.0.2"));
const QHostAddress kSecond(QStringLiteral("127.0.0.3"));

// Threads of this process named "bonding". A thread that has done its work may still be listed
// for a moment while the system lets it go.
int bondingThreads()
{
    int found = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "bonding")
            ++found;
    }
    return found;
}

// Sockets this process holds open.
int openSockets()
{
    int found = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
        found += QFileInfo(fds.filePath(fd)).symLinkTarget().contains(QLatin1String("socket:")) ? 1 : 0;
    return found;
}

// A resolver that answers at once with these addresses, or that the host was not found.
PcBonder::Resolver answering(QList<QHostAddress> addresses, QHostInfo::HostInfoError error = QHostInfo::NoError)
{
    return [addresses, error](const QString &, QObject *context, std::function<void(QHostInfo)> done) {
        QTimer::singleShot(0, context, [addresses, error, done] {
            QHostInfo info;
            info.setAddresses(addresses);
            info.setError(error);
            done(info);
        });
    };
}

PcBonder::Options loopbackLinks()
{
    PcBonder::Options options;
    const QList<PcNetwork> networks{{QStringLiteral("Wi-Fi"), kFirst, false, QStringLiteral("lo")},
                                    {QStringLiteral("Phone (USB)"), kSecond, true, QStringLiteral("lo")}};
    options.networks = [networks]() -> QCoro::Task<Result<QList<PcNetwork>>> { co_return QList<PcNetwork>(networks); };
    return options;
}

} // namespace

class TestBondingWorker : public QObject {
    Q_OBJECT

    QStringList _log;

    PcBonder::LogLine logLine()
    {
        return [this](const QString &line) { _log << line; };
    }

private slots:
    void init()
    {
        _log.clear();
        QTRY_COMPARE(bondingThreads(), 0);
    }

    void startsReportsEverySecondAndStops()
    {
        // The listener's side is a socket that takes what the receiver hands on.
        QUdpSocket listener;
        QVERIFY(listener.bind(QHostAddress::LocalHost, 0));
        SrtlaReceiverPeer receiver;
        QVERIFY(receiver.start(listener.localPort()));
        const int socketsBefore = openSockets();

        PcBonder::Options options = loopbackLinks();
        options.resolve = answering({QHostAddress(QStringLiteral("::1")), QHostAddress::LocalHost});
        std::unique_ptr<PcBonder> bonder =
            await(PcBonder::starter(options)(QStringLiteral("relay.test"), receiver.port(), logLine()));
        QVERIFY2(bonder, qPrintable(_log.join('\n')));
        QCOMPARE(bondingThreads(), 1);
        QVERIFY(bonder->localPort() > 0);
        QVERIFY(bonder->localPort() != receiver.port());
        QVERIFY(_log.contains("bonding: listening"));
        QTRY_VERIFY_WITH_TIMEOUT(_log.contains("bonding: group registered"), 5000);
        QCOMPARE(receiver.groups(), 1);

        // Once a second: the verdict and one map per link, in the order the links joined.
        QSignalSpy seconds(bonder.get(), &PcBonder::links);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(seconds.wait(3000));
        const qint64 first = clock.elapsed();
        QVERIFY(seconds.count() == 2 || seconds.wait(3000));
        QVERIFY2(clock.elapsed() - first >= 500, "not faster than once a second");
        const QVariantList perLink = seconds.last().at(0).toList();
        QCOMPARE(perLink.size(), 2);
        QCOMPARE(perLink.at(0).toMap().value("name").toString(), "Wi-Fi");
        QCOMPARE(perLink.at(1).toMap().value("name").toString(), "Phone (USB)");
        for (const char *key : {"up", "bytes", "peak", "limit", "rests", "restS", "restLost", "lossPct", "share", "overfull"})
            QVERIFY2(perLink.at(0).toMap().contains(key), key);
        QTRY_VERIFY_WITH_TIMEOUT(seconds.last().at(0).toList().at(0).toMap().value("up").toBool(), 5000);
        QCOMPARE(bonder->latest().backedUp, false);

        QSignalSpy closed(bonder.get(), &PcBonder::linksClosed);
        await(bonder->stop());
        QCOMPARE(closed.count(), 1);
        QVERIFY(_log.contains("bonding: stopped"));
        QTRY_COMPARE(bondingThreads(), 0);
        // The receiver keeps one socket per group towards the listener.
        QCOMPARE(openSockets(), socketsBefore + receiver.groups());
        const int heard = seconds.count();
        QTest::qWait(1500);
        QCOMPARE(seconds.count(), heard);
    }

    // A worker that doesn't start gives none and leaves nothing behind: a relay that can't be
    // found at once, after one log line; a sender that can't listen, or a worker that never
    // answers, once the start's wait has run out.
    void noneWhenItDoesNotStart_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("waits");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("host not found") << "not found" << false << QStringList{"bonding: relay not found: HostNotFound"};
        QTest::newRow("no IPv4 address") << "IPv6 only" << false << QStringList{"bonding: relay not found: NoIPv4Address"};
        QTest::newRow("the sender can't listen")
            << "no socket" << true << QStringList{"bonding: could not start: no sockets here"};
        QTest::newRow("the relay's name never answers") << "silent" << true << QStringList{};
    }

    void noneWhenItDoesNotStart()
    {
        QFETCH(QString, how);
        QFETCH(bool, waits);
        QFETCH(QStringList, log);

        FakeClock clock;
        const int socketsBefore = openSockets();
        PcBonder::Options options = loopbackLinks();
        options.clock = &clock;
        if (how == "not found")
            options.resolve = answering({}, QHostInfo::HostNotFound);
        else if (how == "IPv6 only")
            options.resolve = answering({QHostAddress(QStringLiteral("::1"))});
        else if (how == "silent")
            options.resolve = [](const QString &, QObject *, std::function<void(QHostInfo)>) {};
        else
            options.bind = [](const QHostAddress &, quint16) -> Result<std::unique_ptr<UdpSocket>> {
                return Err::of(QStringLiteral("no sockets here"));
            };
        const QString host = how == "no socket" ? QStringLiteral("127.0.0.1") : QStringLiteral("relay.test");
        Started<std::unique_ptr<PcBonder>> starting(PcBonder::starter(options)(host, 5000, logLine()));
        if (waits) {
            QTRY_COMPARE(_log, log);
            QTest::qWait(200);
            QVERIFY2(!starting.done(), "waits for the worker's answer");
            clock.advance(9999ms);
            QTest::qWait(50);
            QVERIFY(!starting.done());
            clock.advance(1ms);
        }
        QTRY_VERIFY(starting.done());
        QVERIFY(!starting.value());
        QCOMPARE(_log, log);
        QTRY_COMPARE(bondingThreads(), 0);
        QCOMPARE(openSockets(), socketsBefore);
    }

    void noRelayPort()
    {
        std::unique_ptr<PcBonder> bonder = await(PcBonder::start(QStringLiteral("127.0.0.1"), -1, logLine()));
        QVERIFY(!bonder);
        QCOMPARE(_log, QStringList{"bonding: could not start: no relay port"});
        QTRY_COMPARE(bondingThreads(), 0);
    }

    // A handle let go without a stop (the program ending) still ends its worker first.
    void handleLetGoEndsTheWorker()
    {
        const int socketsBefore = openSockets();
        std::unique_ptr<PcBonder> bonder =
            await(PcBonder::starter(loopbackLinks())(QStringLiteral("127.0.0.1"), 9, logLine()));
        QVERIFY(bonder);
        QCOMPARE(bondingThreads(), 1);
        bonder.reset();
        QTRY_COMPARE(bondingThreads(), 0);
        QCOMPARE(openSockets(), socketsBefore);
    }
};

QTEST_GUILESS_MAIN(TestBondingWorker)
#include "test_bonding_worker.moc"
