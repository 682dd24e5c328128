// One connection to an ingest over real sockets, in namespaces of the test's own: the look-up of
// its host, each of its addresses, the greeting, each within its own time limit. Here a name
// server takes every question and never answers, and the addresses 10.9.9.9 and .10 lead into a
// link that swallows what is sent to them.
#include "ingest_connection.h"

#include "scripted_ingest_peer.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace beamup;
using namespace beamup::test;

namespace {

std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

HostLookup::Address address(const QString &ip, quint16 port)
{
    HostLookup::Address found;
    sockaddr_in in{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {}, .sin_zero = {}};
    ::inet_pton(AF_INET, ip.toLatin1().constData(), &in.sin_addr);
    std::memcpy(&found.address, &in, sizeof in);
    found.length = sizeof in;
    return found;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Drives `connection` until it is ready or has failed, or `limitMs` passed.
void converse(IngestConnection &connection, std::int64_t limitMs)
{
    const std::int64_t until = now() + limitMs;
    while (now() < until && connection.state() != Connection::State::ready && connection.state() != Connection::State::failed) {
        pollfd poll{connection.fd(), connection.events(), 0};
        if (poll.fd >= 0)
            ::poll(&poll, 1, 20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (poll.fd >= 0 && poll.revents != 0)
            connection.handle(poll.revents, now());
        connection.tick(now());
    }
}

} // namespace

class TestIngestConnection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(::geteuid() == 0, "needs namespaces of its own");
        QVERIFY(_ingest.start());
        QVERIFY(_silent.listen(QHostAddress::LocalHost, 0));
        // A link whose far end takes no frame: what goes to 10.9.9.9 and .10 vanishes.
        QVERIFY(run("ip", {"link", "add", "swallow", "type", "veth", "peer", "name", "nobody"}));
        QVERIFY(run("ip", {"addr", "add", "10.9.9.1/24", "dev", "swallow"}));
        QVERIFY(run("ip", {"link", "set", "swallow", "up"}));
        QVERIFY(run("ip", {"link", "set", "nobody", "up"}));
        for (const char *last : {"9", "10"})
            QVERIFY(run("ip", {"neigh", "add", QStringLiteral("10.9.9.%1").arg(last), "lladdr", "02:00:00:00:00:09", "dev", "swallow"}));
        // A name server that never answers, for this test's processes alone.
        _nameServer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const HostLookup::Address dns = address("127.0.0.1", 53);
        QVERIFY(::bind(_nameServer, reinterpret_cast<const sockaddr *>(&dns.address), dns.length) == 0);
        QFile resolv(_dir.filePath("resolv.conf"));
        QVERIFY(resolv.open(QIODevice::WriteOnly));
        resolv.write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
        resolv.close();
        QVERIFY(::mount(QFile::encodeName(resolv.fileName()).constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0);
    }

    void cleanupTestCase()
    {
        ::umount("/etc/resolv.conf");
        ::close(_nameServer);
    }

    // Each step gets its own time (1 s here): the look-up, each address (one that swallows what it
    // is sent doesn't use up the others' time, one that refuses gives way at once), the greeting.
    void eachStepWithinItsTime_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("failure");
        QTest::newRow("a host whose look-up never returns") << "ingest.test" << QStringList() << "looking up ingest.test took longer than 1 s";
        QTest::newRow("its first address swallows what it is sent") << "ingest.test" << QStringList{"10.9.9.9", "ingest"} << "";
        QTest::newRow("its first address refuses") << "ingest.test" << QStringList{"refusing", "ingest"} << "";
        QTest::newRow("every address swallows what it is sent")
            << "ingest.test" << QStringList{"10.9.9.9", "10.9.9.10"} << "ingest.test:1935 didn't take the connection within 1 s";
        QTest::newRow("an ingest that says nothing") << "127.0.0.1" << QStringList{"silent"} << "the ingest didn't answer its greeting within 1 s";
    }

    void eachStepWithinItsTime()
    {
        QFETCH(QString, host);
        QFETCH(QStringList, addresses);
        QFETCH(QString, failure);
        constexpr std::int64_t answerMs = 1000;
        const RtmpUrl url = *RtmpUrl::read(QStringLiteral("rtmp://%1/live/connection_key").arg(host).toStdString());
        auto known = std::make_shared<IngestConnection::KnownAddresses>();
        QTcpServer refusing;
        QVERIFY(refusing.listen(QHostAddress::LocalHost, 0));
        const quint16 refusingPort = refusing.serverPort();
        refusing.close();
        for (const QString &name : std::as_const(addresses)) {
            known->addresses.push_back(name == "ingest"    ? address("127.0.0.1", _ingest.port())
                                       : name == "silent"  ? address("127.0.0.1", _silent.serverPort())
                                       : name == "refusing" ? address("127.0.0.1", refusingPort)
                                                            : address(name, 1935));
        }
        known->foundAt = now();
        const std::int64_t began = now();
        IngestConnection connection(url, "", began, answerMs, addresses.isEmpty() ? std::make_shared<IngestConnection::KnownAddresses>() : known);
        converse(connection, 10000);
        const std::int64_t tookMs = now() - began;
        const QString seen = QStringLiteral("%1 after %2 ms").arg(QString::fromStdString(connection.failure())).arg(tookMs);
        if (failure.isEmpty()) {
            QVERIFY2(connection.state() == Connection::State::ready, qPrintable(seen));
            QVERIFY(connection.reached());
            return;
        }
        QVERIFY2(connection.state() == Connection::State::failed, qPrintable(seen));
        QCOMPARE(QString::fromStdString(connection.failure()), failure);
        // Each address, or the look-up, had its time, and no more.
        const std::int64_t steps = std::max<qsizetype>(1, addresses.size());
        QVERIFY2(tookMs >= steps * answerMs && tookMs < steps * answerMs + 1000, qPrintable(seen));
    }

    // A connection that greeted waits for the broadcast to begin for a time of its own, then
    // leaves without a word: closed from this side, not reset.
    void aGreetedConnectionWaitsItsTime()
    {
        ScriptedIngestPeer ingest;
        QVERIFY(ingest.start());
        const RtmpUrl url = *RtmpUrl::read(ingest.publishUrl("waiting_key").toStdString());
        IngestConnection connection(url, "", now(), 1000);
        converse(connection, 5000);
        QCOMPARE(connection.state(), Connection::State::ready);
        const std::int64_t readyAt = now();
        while (connection.state() == Connection::State::ready && now() - readyAt < IngestConnection::kReadyMs + 2000) {
            pollfd poll{connection.fd(), connection.events(), 0};
            ::poll(&poll, 1, 50);
            if (poll.revents != 0)
                connection.handle(poll.revents, now());
            connection.tick(now());
        }
        const std::int64_t waitedMs = now() - readyAt;
        QCOMPARE(connection.state(), Connection::State::ended);
        QVERIFY2(waitedMs >= IngestConnection::kReadyMs && waitedMs < IngestConnection::kReadyMs + 1000, qPrintable(QString::number(waitedMs)));
        QVERIFY(ingest.waitFor("end", 5000));
        QCOMPARE(ingest.events("end").first().value("how").toString(), QStringLiteral("fin"));
        QVERIFY(ingest.commands("publish").isEmpty());
    }

private:
    QTemporaryDir _dir;
    ScriptedIngestPeer _ingest;
    QTcpServer _silent;
    int _nameServer = -1;
};

QTEST_GUILESS_MAIN(TestIngestConnection)
#include "test_ingest_connection.moc"
