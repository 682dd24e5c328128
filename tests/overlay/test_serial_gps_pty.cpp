#include "platform/qt_serial_port_access.h"
#include "services/overlay/serial_gps.h"

#include "gps_receiver_pty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The names of this process's threads.
QStringList threadNames()
{
    QStringList names;
    for (const QString &task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(u"/proc/self/task/"_s + task + u"/comm"_s);
        if (comm.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(comm.readAll()).trimmed());
    }
    return names;
}

// The events of a watch, as they arrive.
struct Events {
    QList<GpsEvent> all;
    [[nodiscard]] qsizetype count(size_t kind) const
    {
        return std::count_if(all.begin(), all.end(), [&](const GpsEvent &e) { return e.index() == kind; });
    }
};

std::shared_ptr<Events> record(GpsWatch &watch)
{
    auto events = std::make_shared<Events>();
    QObject::connect(&watch, &GpsWatch::event, &watch, [events](const GpsEvent &event) { events->all.append(event); });
    return events;
}

constexpr size_t kFixed = 0;
constexpr size_t kBusy = 2;
constexpr size_t kLost = 3;

} // namespace

// The serial layer and the reader on real pseudo-terminals, in real time.
class TestSerialGpsPty : public QObject {
    Q_OBJECT

private slots:
    // Noise at 4800 and 9600, then the receiver's sentences at 38400.
    void searchFindsTheRate()
    {
        test::GpsReceiverPty receiver(38400);
        QVERIFY(receiver.isOpen());
        SerialGps gps(std::make_shared<QtSerialPortAccess>(QList<SerialPortInfo>{receiver.info()}));

        const GpsSearch found = QCoro::waitFor(gps.find());
        QCOMPARE(found.port, std::optional(receiver.info().port));
        QCOMPARE(found.busy, QStringList());
        QCOMPARE(receiver.baudSeen(), 38400);
    }

    // A silent port is given up after one probe; a talking receiver's fixes come from a worker
    // named after its port, and its falling silent is told once.
    void silentReceiver()
    {
        test::GpsReceiverPty receiver(4800);
        receiver.setSilent(true);
        SerialGps gps(std::make_shared<QtSerialPortAccess>(QList<SerialPortInfo>{receiver.info()}));
        QCOMPARE(QCoro::waitFor(gps.find()), GpsSearch{});

        receiver.setSilent(false);
        const std::unique_ptr<GpsWatch> watch = gps.watch(receiver.info().port);
        const auto events = record(*watch);
        QTRY_VERIFY_WITH_TIMEOUT(events->count(kFixed) >= 2, 5000);
        QVERIFY(threadNames().contains(u"gps "_s + receiver.info().port));
        const GeoFix fix = std::get<GpsFixed>(events->all.first()).fix;
        QVERIFY(qFuzzyCompare(fix.lat, 48.1173) && qFuzzyCompare(fix.lon, 11.516666666666667));

        receiver.setSilent(true);
        QTRY_VERIFY_WITH_TIMEOUT(events->count(kLost) == 1, 10000);
        QCOMPARE(std::get_if<GpsLost>(&events->all.last()) != nullptr, true);
        QCoro::waitFor(watch->stop());
    }

    // A receiver pulled out: "lost" once, and stopping still ends the worker promptly.
    void unplugged()
    {
        test::GpsReceiverPty receiver(4800);
        SerialGps gps(std::make_shared<QtSerialPortAccess>(QList<SerialPortInfo>{receiver.info()}));
        const std::unique_ptr<GpsWatch> watch = gps.watch(receiver.info().port);
        const auto events = record(*watch);
        QTRY_VERIFY_WITH_TIMEOUT(events->count(kFixed) >= 1, 5000);

        receiver.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(events->count(kLost) == 1, 10000);
        QTest::qWait(3500);
        QCOMPARE(events->count(kLost), 1);

        QElapsedTimer stopping;
        stopping.start();
        QCoro::waitFor(watch->stop());
        QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
        // The worker has let go of its port; its thread leaves the process a moment later.
        QTRY_VERIFY_WITH_TIMEOUT(!threadNames().contains(u"gps "_s + receiver.info().port), 1000);
    }

    // A port another program holds is listed busy by the search and told busy by the reader;
    // once the reader has stopped, the port opens again at once.
    void busy()
    {
        test::GpsReceiverPty receiver(4800);
        SerialGps gps(std::make_shared<QtSerialPortAccess>(QList<SerialPortInfo>{receiver.info()}));
        {
            QSerialPort other;
            other.setPortName(receiver.info().device);
            QVERIFY(other.open(QIODevice::ReadWrite));

            const GpsSearch found = QCoro::waitFor(gps.find());
            QCOMPARE(found, (GpsSearch{{}, {receiver.info().port}, {}}));

            const std::unique_ptr<GpsWatch> watch = gps.watch(receiver.info().port);
            const auto events = record(*watch);
            QTRY_COMPARE_WITH_TIMEOUT(events->count(kBusy), 1, 5000);
            QCoro::waitFor(watch->stop());
        }

        const std::unique_ptr<GpsWatch> watch = gps.watch(receiver.info().port);
        const auto events = record(*watch);
        QTRY_VERIFY_WITH_TIMEOUT(events->count(kFixed) >= 1, 5000);
        QCoro::waitFor(watch->stop());
        QSerialPort next;
        next.setPortName(receiver.info().device);
        QVERIFY(next.open(QIODevice::ReadWrite));
    }
};

QTEST_GUILESS_MAIN(TestSerialGpsPty)
#include "test_serial_gps_pty.moc"
