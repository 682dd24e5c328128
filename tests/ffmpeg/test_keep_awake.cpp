#include "core/log.h"
#include "platform/dbus_sleep_inhibitor.h"
#include "services/ffmpeg/keep_awake.h"
#include "private_bus.h"
#include "test_folders.h"

#include <QDBusConnection>
#include <QTest>

#include <memory>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

// Counts what KeepAwake asks of the system; answers "refused" when told to.
class FakeInhibitor final : public SleepInhibitor {
public:
    struct Calls {
        int inhibit = 0;
        int uninhibit = 0;
        std::optional<QString> refuseWith;
    };

    explicit FakeInhibitor(std::shared_ptr<Calls> calls)
        : _calls(std::move(calls))
    {
    }

    void inhibit(Refused refused) override
    {
        ++_calls->inhibit;
        if (_calls->refuseWith)
            refused(Err::of(*_calls->refuseWith).error());
    }
    void uninhibit() override { ++_calls->uninhibit; }

private:
    std::shared_ptr<Calls> _calls;
};

const QString kServices = QStringLiteral(FAKE_SLEEP_SERVICES);

QStringList awakeLog(qint64 mark)
{
    QStringList lines;
    for (const QString &line : Log::since(mark).filter(QStringLiteral("[awake]")))
        lines.append(line.mid(line.indexOf(u' ') + 1));
    return lines;
}

} // namespace

class TestKeepAwake : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        _bus = std::make_unique<test::PrivateBus>(_folders.root());
        QVERIFY2(!_bus->address().isEmpty(), "dbus-daemon did not start");
    }
    void cleanupTestCase() { _bus.reset(); }
    void init() { Log::resetForTests(nullptr, true); }

    // With a backend that counts calls.
    void holdAndReleaseCallOnceEach_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("inhibits");
        QTest::addColumn<int>("uninhibits");
        QTest::addColumn<QStringList>("log");
        const QString holding = QStringLiteral("INFO  [awake] holding the PC awake");
        const QString released = QStringLiteral("INFO  [awake] released");
        QTest::newRow("release without hold") << QStringList{"release"} << 0 << 0 << QStringList{};
        QTest::newRow("hold, hold, release") << QStringList{"hold", "hold", "release"} << 1 << 1 << QStringList{holding, released};
        QTest::newRow("hold, release, release") << QStringList{"hold", "release", "release"} << 1 << 1 << QStringList{holding, released};
        QTest::newRow("twice round") << QStringList{"hold", "release", "hold", "release"} << 2 << 2
                                     << QStringList{holding, released, holding, released};
    }
    void holdAndReleaseCallOnceEach()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, inhibits);
        QFETCH(int, uninhibits);
        QFETCH(QStringList, log);
        auto calls = std::make_shared<FakeInhibitor::Calls>();
        int resolved = 0;
        KeepAwake awake([&] {
            ++resolved;
            return Result<std::unique_ptr<SleepInhibitor>>(std::make_unique<FakeInhibitor>(calls));
        });
        const qint64 mark = Log::total();
        for (const QString &step : steps)
            step == u"hold" ? awake.hold() : awake.release();
        QCOMPARE(calls->inhibit, inhibits);
        QCOMPARE(calls->uninhibit, uninhibits);
        QCOMPARE(awakeLog(mark), log);
        QCOMPARE(resolved, 1);
        QVERIFY(!awake.held());
    }

    // Nothing to ask: each call warns, tries again the next time, and nothing else happens.
    void unresolvableWarnsEachTime()
    {
        auto calls = std::make_shared<FakeInhibitor::Calls>();
        bool available = false;
        int resolved = 0;
        KeepAwake awake([&]() -> Result<std::unique_ptr<SleepInhibitor>> {
            ++resolved;
            if (!available)
                return Err::of(QStringLiteral("no D-Bus system or session bus"));
            return std::make_unique<FakeInhibitor>(calls);
        });
        const qint64 mark = Log::total();
        awake.hold();
        QVERIFY(!awake.held());
        awake.release();
        const QString warning = QStringLiteral("WARN  [awake] not available: no D-Bus system or session bus");
        QCOMPARE(awakeLog(mark), (QStringList{warning, warning}));
        QCOMPARE(resolved, 2);
        available = true;
        awake.hold();
        QVERIFY(awake.held());
        QCOMPARE(calls->inhibit, 1);
        QCOMPARE(resolved, 3);
    }

    // The system answered, but nothing took the request: a warning, and the next hold asks again.
    void refusedRequestIsNotHeld()
    {
        auto calls = std::make_shared<FakeInhibitor::Calls>();
        calls->refuseWith = QStringLiteral("logind: no; screen saver: no");
        KeepAwake awake([&] { return Result<std::unique_ptr<SleepInhibitor>>(std::make_unique<FakeInhibitor>(calls)); });
        const qint64 mark = Log::total();
        awake.hold();
        QVERIFY(!awake.held());
        awake.release();
        awake.hold();
        QCOMPARE(calls->inhibit, 2);
        QCOMPARE(calls->uninhibit, 0);
        QCOMPARE(awakeLog(mark).filter(QStringLiteral("WARN  [awake] not available: logind: no; screen saver: no")).size(), 2);
    }

    // The D-Bus inhibitors against stand-in services on a private bus.
    void holdsBothInhibitorsOverDbus()
    {
        QVERIFY(_bus->startService(kServices));
        KeepAwake awake = onBus(2s);
        const qint64 mark = Log::total();
        awake.hold();
        QVERIFY(_bus->waitForLine(QStringLiteral("screensaver inhibit Beamup|Broadcasting -> 1")));
        QVERIFY(_bus->waitForLine(QStringLiteral("login1 inhibit sleep:idle|Beamup|Broadcasting|block")));
        // Let the answers arrive: the lock must stay taken while held.
        QTest::qWait(100);
        QVERIFY(!_bus->lines().contains(QStringLiteral("login1 released")));
        QVERIFY(awake.held());
        awake.release();
        QVERIFY(_bus->waitForLine(QStringLiteral("screensaver uninhibit 1")));
        QVERIFY(_bus->waitForLine(QStringLiteral("login1 released")));
        QCOMPARE(awakeLog(mark), (QStringList{QStringLiteral("INFO  [awake] holding the PC awake"), QStringLiteral("INFO  [awake] released")}));
    }

    // Answers that arrive after the release are undone at once.
    void lateAnswersAreUndone()
    {
        QVERIFY(_bus->startService(kServices, {QStringLiteral("--answer-after"), QStringLiteral("300")}));
        KeepAwake awake = onBus(2s);
        awake.hold();
        QVERIFY(_bus->waitForLine(QStringLiteral("screensaver inhibit Beamup|Broadcasting -> 1")));
        awake.release();
        QVERIFY(_bus->waitForLine(QStringLiteral("screensaver uninhibit 1")));
        QVERIFY(_bus->waitForLine(QStringLiteral("login1 released")));
    }

    // Services that never answer block nothing; after the time limit the broadcast goes on
    // without being held.
    void hungServicesBlockNothing()
    {
        QVERIFY(_bus->startService(kServices, {QStringLiteral("--never-answer")}));
        KeepAwake awake = onBus(300ms);
        const qint64 mark = Log::total();
        awake.hold();
        QVERIFY(awake.held());
        QVERIFY(_bus->waitForLine(QStringLiteral("screensaver inhibit Beamup|Broadcasting -> 1")));
        QVERIFY(QTest::qWaitFor([&] { return !awake.held(); }, 5000));
        const QStringList lines = awakeLog(mark);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].startsWith(QStringLiteral("WARN  [awake] not available: logind: ")) && lines[1].contains(QStringLiteral("; screen saver: ")),
                 qPrintable(lines[1]));
        awake.release();
        QCOMPARE(awakeLog(mark).size(), 2);
    }

    void noServicesOnTheBus()
    {
        _bus->stopService();
        KeepAwake awake = onBus(2s);
        const qint64 mark = Log::total();
        awake.hold();
        QVERIFY(QTest::qWaitFor([&] { return !awake.held(); }, 5000));
        QCOMPARE(awakeLog(mark).filter(QStringLiteral("WARN  [awake] not available: logind: ")).size(), 1);
    }

    // One inhibitor is enough to hold; the missing one is noted.
    void screenSaverAloneHolds()
    {
        QVERIFY(_bus->startService(kServices, {QStringLiteral("--only-screensaver")}));
        KeepAwake awake = onBus(2s);
        const qint64 mark = Log::total();
        awake.hold();
        QVERIFY(QTest::qWaitFor([&] { return awakeLog(mark).size() == 2; }, 5000));
        QVERIFY2(awakeLog(mark)[1].startsWith(QStringLiteral("INFO  [awake] held without logind: ")), qPrintable(awakeLog(mark)[1]));
        QVERIFY(awake.held());
        awake.release();
        QVERIFY(_bus->waitForLine(QStringLiteral("screensaver uninhibit 1")));
    }

private:
    // A KeepAwake whose inhibitor asks the stand-ins on the private bus for both buses.
    KeepAwake onBus(std::chrono::milliseconds timeLimit)
    {
        const QDBusConnection bus = _bus->connect();
        return KeepAwake([bus, timeLimit] {
            return Result<std::unique_ptr<SleepInhibitor>>(std::make_unique<DbusSleepInhibitor>(bus, bus, timeLimit));
        });
    }

    test::TestFolders _folders;
    std::unique_ptr<test::PrivateBus> _bus;
};

QTEST_GUILESS_MAIN(TestKeepAwake)

#include "test_keep_awake.moc"
