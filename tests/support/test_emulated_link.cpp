// The link stand-in itself, where it could be wrong: TCP across it in both directions, its delay,
// its rate limit, its blackouts and its losses, with real sockets in its two namespaces.
#include "emulated_link.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using namespace beamup::test;
using namespace std::chrono_literals;
using Shape = EmulatedLink::Shape;
using Direction = EmulatedLink::Direction;
using Clock = std::chrono::steady_clock;

Q_DECLARE_METATYPE(Shape)

namespace {

// The largest frame the link carries.
constexpr qint64 kFrame = 1514;

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// What the link may carry at `rateBps` in `elapsed`, beyond the frame it had begun to send.
qint64 bytesAtRate(qint64 rateBps, Clock::duration elapsed)
{
    return rateBps * std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 8 / 1'000'000'000 + kFrame;
}

// A TCP connection across the link: a listener on one side and a socket on the other that connects
// to it, each opened in its own namespace. Whatever the sending end writes, the receiving end
// collects.
class Crossing {
public:
    Crossing(const EmulatedLink &link, bool nearToFar)
        : _from(nearToFar ? link.nearNamespace() : link.farNamespace())
        , _to(nearToFar ? link.farNamespace() : link.nearNamespace())
        , _toAddress(nearToFar ? EmulatedLink::farAddress() : EmulatedLink::nearAddress())
    {
    }

    // Listens on the far end of the crossing and starts connecting to it.
    [[nodiscard]] bool connect()
    {
        {
            const InNamespace inside(_to);
            if (!inside.entered() || !_server.listen(QHostAddress(_toAddress)))
                return false;
        }
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            _receiver.reset(_server.nextPendingConnection());
            QObject::connect(_receiver.get(), &QTcpSocket::readyRead, _receiver.get(), [this] { _received += _receiver->readAll(); });
        });
        const InNamespace inside(_from);
        if (!inside.entered())
            return false;
        _sender.connectToHost(QHostAddress(_toAddress), _server.serverPort());
        return true;
    }
    [[nodiscard]] bool connected() const { return _sender.state() == QAbstractSocket::ConnectedState; }
    [[nodiscard]] bool accepted() const { return _receiver != nullptr; }
    QTcpSocket &sender() { return _sender; }
    [[nodiscard]] const QByteArray &received() const { return _received; }
    void forget() { _received.clear(); }

private:
    QString _from;
    QString _to;
    QString _toAddress;
    QTcpServer _server;
    QTcpSocket _sender;
    std::unique_ptr<QTcpSocket> _receiver;
    QByteArray _received;
};

// Keeps a crossing's sender writing for as long as it lives.
void keepSending(Crossing &crossing)
{
    static const QByteArray chunk = randomBytes(64 * 1024);
    QTcpSocket &sender = crossing.sender();
    sender.write(chunk);
    QObject::connect(&sender, &QTcpSocket::bytesWritten, &sender, [&sender] {
        if (sender.bytesToWrite() < chunk.size())
            sender.write(chunk);
    });
}

} // namespace

class TestEmulatedLink : public QObject {
    Q_OBJECT

private slots:
    // Everything sent arrives, in order and unchanged, whatever the shape; frames are lost only
    // where the shape loses them.
    void transferPassesWhole_data()
    {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<bool>("nearToFar");
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("no shape, near to far") << Shape{} << true << qsizetype(8 << 20);
        QTest::newRow("no shape, far to near") << Shape{} << false << qsizetype(8 << 20);
        QTest::newRow("a road, near to far") << Shape{100ms, 8'000'000, 0.02, 0} << true << qsizetype(1 << 20);
        QTest::newRow("a road, far to near") << Shape{100ms, 8'000'000, 0.02, 0} << false << qsizetype(1 << 20);
        QTest::newRow("a small queue") << Shape{50ms, 4'000'000, 0, 8 * 1024} << true << qsizetype(1 << 20);
    }

    void transferPassesWhole()
    {
        QFETCH(Shape, shape);
        QFETCH(bool, nearToFar);
        QFETCH(qsizetype, size);
        EmulatedLink link;
        QVERIFY2(link.start(shape), qPrintable(link.reason()));
        Crossing crossing(link, nearToFar);
        QVERIFY(crossing.connect());
        const QByteArray sent = randomBytes(size);
        crossing.sender().write(sent);
        QTRY_COMPARE_WITH_TIMEOUT(crossing.received().size(), sent.size(), 120000);
        QVERIFY(crossing.received() == sent);

        for (const Direction direction : {Direction::NearToFar, Direction::FarToNear}) {
            const EmulatedLink::Counters counters = link.counters(direction);
            QVERIFY(counters.passedFrames > 0);
            QCOMPARE(counters.lostFrames > 0, shape.loss > 0);
            QCOMPARE(counters.blackoutDrops, qint64(0));
        }
        const EmulatedLink::Counters data = link.counters(nearToFar ? Direction::NearToFar : Direction::FarToNear);
        QVERIFY(data.passedBytes > size);
    }

    // A connection takes at least the round trip: the SYN goes, the SYN-ACK comes back.
    void connectTakesTheRoundTrip_data()
    {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<bool>("nearToFar");
        QTest::newRow("200 ms, near connects") << Shape{200ms} << true;
        QTest::newRow("200 ms, far connects") << Shape{200ms} << false;
        QTest::newRow("450 ms through a bottleneck") << Shape{450ms, 2'000'000} << true;
    }

    void connectTakesTheRoundTrip()
    {
        QFETCH(Shape, shape);
        QFETCH(bool, nearToFar);
        EmulatedLink link;
        QVERIFY2(link.start(shape), qPrintable(link.reason()));
        // The first connection also waits for the link's addresses to be resolved; the second
        // pays the round trip alone.
        for (int connection = 0; connection < 2; ++connection) {
            Crossing crossing(link, nearToFar);
            const Clock::time_point began = Clock::now();
            QVERIFY(crossing.connect());
            QTRY_VERIFY_WITH_TIMEOUT(crossing.connected(), 30000);
            const Clock::duration took = Clock::now() - began;
            QVERIFY2(took >= shape.rtt, qPrintable(QStringLiteral("connected after %1 ms").arg(took / 1ms)));
            QTRY_VERIFY(crossing.accepted());
        }
    }

    // However fast TCP sends, no more crosses than the rate allows in the time taken, in either
    // direction, also when the rate is set while the link runs.
    void rateLimitBoundsTheBytes_data()
    {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<bool>("nearToFar");
        QTest::addColumn<bool>("setWhileRunning");
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("2 Mbit/s") << Shape{0ms, 2'000'000} << true << false << qsizetype(600 * 1000);
        QTest::newRow("2 Mbit/s, far to near") << Shape{0ms, 2'000'000} << false << false << qsizetype(600 * 1000);
        QTest::newRow("4 Mbit/s, 40 ms, a small queue")
            << Shape{40ms, 4'000'000, 0, 16 * 1024} << true << false << qsizetype(1200 * 1000);
        QTest::newRow("3 Mbit/s set while running") << Shape{20ms, 3'000'000} << true << true << qsizetype(900 * 1000);
    }

    void rateLimitBoundsTheBytes()
    {
        QFETCH(Shape, shape);
        QFETCH(bool, nearToFar);
        QFETCH(bool, setWhileRunning);
        QFETCH(qsizetype, size);
        EmulatedLink link;
        QVERIFY2(link.start(setWhileRunning ? Shape{} : shape), qPrintable(link.reason()));
        if (setWhileRunning)
            link.setShape(shape);
        const Direction direction = nearToFar ? Direction::NearToFar : Direction::FarToNear;
        const Clock::time_point began = Clock::now();
        const qint64 passedBefore = link.counters(direction).passedBytes;

        Crossing crossing(link, nearToFar);
        QVERIFY(crossing.connect());
        crossing.sender().write(randomBytes(size));
        QTRY_COMPARE_WITH_TIMEOUT(crossing.received().size(), size, 120000);
        const Clock::duration took = Clock::now() - began;
        QVERIFY2(size <= bytesAtRate(shape.rateBps, took),
                 qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(size).arg(took / 1ms)));

        // Counted whole frames, from when the counters were read: those already on their way
        // then left the bottleneck up to half a round trip earlier.
        const qint64 passed = link.counters(direction).passedBytes - passedBefore;
        const Clock::duration counted = Clock::now() - began + shape.rtt / 2;
        QVERIFY2(passed <= bytesAtRate(shape.rateBps, counted),
                 qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(passed).arg(counted / 1ms)));
    }

    // A burst faster than the rate fills the bottleneck's queue, and what doesn't fit is dropped:
    // of the burst, no more gets in than the queue holds, the frame being sent and what the
    // bottleneck sent meanwhile.
    void fullQueueDropsTheRest_data()
    {
        QTest::addColumn<qint64>("queueBytes");
        QTest::addColumn<qint64>("holds");
        QTest::newRow("8 KiB") << qint64(8 * 1024) << qint64(8 * 1024);
        QTest::newRow("a router's usual") << qint64(0) << qint64(64 * 1024);
    }

    void fullQueueDropsTheRest()
    {
        QFETCH(qint64, queueBytes);
        QFETCH(qint64, holds);
        constexpr qint64 rateBps = 8000;
        constexpr int burst = 100;
        constexpr qint64 frame = 14 + 20 + 8 + 1400;
        EmulatedLink link;
        QVERIFY2(link.start(Shape{0ms, rateBps, 0, queueBytes}), qPrintable(link.reason()));
        QUdpSocket sender;
        QUdpSocket receiver;
        {
            const InNamespace far(link.farNamespace());
            QVERIFY(far.entered());
            QVERIFY(receiver.bind(QHostAddress(EmulatedLink::farAddress())));
        }
        const InNamespace near(link.nearNamespace());
        QVERIFY(near.entered());
        // The first datagram waits for the far side's address to be resolved.
        sender.writeDatagram("?", QHostAddress(EmulatedLink::farAddress()), receiver.localPort());
        QTRY_VERIFY_WITH_TIMEOUT(receiver.hasPendingDatagrams(), 30000);

        const Clock::time_point began = Clock::now();
        const qint64 droppedBefore = link.counters(Direction::NearToFar).queueDrops;
        const QByteArray payload(1400, 'x');
        for (int sent = 0; sent < burst; ++sent)
            QCOMPARE(sender.writeDatagram(payload, QHostAddress(EmulatedLink::farAddress()), receiver.localPort()), 1400);
        const auto admittedAtMost = [&] { return (holds + bytesAtRate(rateBps, Clock::now() - began)) / frame + 1; };
        QTRY_VERIFY_WITH_TIMEOUT(link.counters(Direction::NearToFar).queueDrops - droppedBefore >= burst - admittedAtMost(), 30000);
        // Nor is the queue smaller than it should be; the system's own few frames may take part of it.
        QVERIFY(link.counters(Direction::NearToFar).queueDrops - droppedBefore <= burst - holds / frame + 4);
    }

    // While a blackout lasts nothing crosses either way; TCP gets through again only after it.
    void blackoutDropsEverything_data()
    {
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<int>("durationMs");
        QTest::newRow("1 s, no shape") << Shape{} << 1000;
        QTest::newRow("2 s on a road") << Shape{200ms, 4'000'000} << 2000;
    }

    void blackoutDropsEverything()
    {
        QFETCH(Shape, shape);
        QFETCH(int, durationMs);
        const std::chrono::milliseconds duration(durationMs);
        EmulatedLink link;
        QVERIFY2(link.start(shape), qPrintable(link.reason()));
        // Data both ways, so each direction has frames to drop.
        Crossing up(link, true);
        Crossing down(link, false);
        QVERIFY(up.connect());
        QVERIFY(down.connect());
        QTRY_VERIFY_WITH_TIMEOUT(up.connected() && down.connected(), 30000);
        keepSending(up);
        keepSending(down);
        QTRY_VERIFY_WITH_TIMEOUT(!up.received().isEmpty() && !down.received().isEmpty(), 30000);
        const auto passed = [&] {
            return std::pair(link.counters(Direction::NearToFar).passedFrames, link.counters(Direction::FarToNear).passedFrames);
        };
        const qint64 droppedBefore[] = {link.counters(Direction::NearToFar).blackoutDrops,
                                        link.counters(Direction::FarToNear).blackoutDrops};
        QVERIFY(link.recoveredAfter() == std::nullopt);

        const Clock::time_point ends = Clock::now() + duration;
        link.blackout(duration);
        const auto atStart = passed();
        // What the counters show while the blackout surely lasts: the same as at its start.
        int lookedInside = 0;
        while (Clock::now() < ends) {
            const auto now = passed();
            if (Clock::now() >= ends)
                break;
            ++lookedInside;
            QCOMPARE(now, atStart);
            QTest::qWait(10);
        }
        QVERIFY2(lookedInside >= 2, "the test could not look at the link during the blackout");

        QTRY_VERIFY_WITH_TIMEOUT(link.recoveredAfter().has_value(), 60000);
        QVERIFY2(*link.recoveredAfter() >= duration,
                 qPrintable(QStringLiteral("recovered after %1 ms").arg(link.recoveredAfter()->count())));
        QVERIFY(link.counters(Direction::NearToFar).blackoutDrops > droppedBefore[0]);
        QVERIFY(link.counters(Direction::FarToNear).blackoutDrops > droppedBefore[1]);
        // Both ways carry data again.
        up.forget();
        down.forget();
        QTRY_VERIFY_WITH_TIMEOUT(!up.received().isEmpty() && !down.received().isEmpty(), 60000);
    }

    // A link that loses every frame passes none, whichever side tries.
    void fullLossPassesNothing()
    {
        EmulatedLink link;
        QVERIFY2(link.start(Shape{0ms, 0, 1.0}), qPrintable(link.reason()));
        Crossing up(link, true);
        Crossing down(link, false);
        QVERIFY(up.connect());
        QVERIFY(down.connect());
        // Each side asks for the other's address, three times.
        QTRY_VERIFY_WITH_TIMEOUT(
            link.counters(Direction::NearToFar).lostFrames >= 3 && link.counters(Direction::FarToNear).lostFrames >= 3, 30000);
        for (const Direction direction : {Direction::NearToFar, Direction::FarToNear}) {
            const EmulatedLink::Counters counters = link.counters(direction);
            QCOMPARE(counters.passedFrames, qint64(0));
            QCOMPARE(counters.passedBytes, qint64(0));
        }
        QVERIFY(!up.accepted());
        QVERIFY(!down.accepted());
    }
};

QTEST_GUILESS_MAIN(TestEmulatedLink)
#include "test_emulated_link.moc"
