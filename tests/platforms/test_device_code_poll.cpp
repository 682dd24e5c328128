// The waiting half of a device login, in virtual time: when the service is asked, when the
// asking stops, and that a cancel ends it at once and for good.
#include "services/platforms/device_code_poll.h"

#include "fake_clock.h"

#include <QTest>

#include <QCoroTask>

using namespace beamup;
using namespace std::chrono_literals;

using Kind = DeviceCodePoll::Answer::Kind;
using Kinds = QList<Kind>;
using Seconds = QList<int>;

namespace {

// A sign-in whose service answers from a script (pending once it runs out), recording the
// virtual second of every ask.
struct Fixture {
    // FakeClock supplies virtual time, so runUntil and advance decide when the poll's waits end
    // without any real delay.
    test::FakeClock clock;
    // The slow-down rows below expect each slow-down to lengthen the wait by 2 s, the amount
    // passed here.
    DeviceCodePoll poll{clock, 2s};
    // Answers are handed out in order, one per ask; once the list is empty, every later ask
    // answers pending.
    Kinds script;
    // Holds the whole virtual second at which each ask began, in order, for comparison with the
    // rows' expected lists.
    Seconds asks;
    // An optional hook run at the start of each ask, before an answer is chosen; the cancel test
    // uses it to cancel while an ask is in progress.
    std::function<void()> onAsk;
    bool done = false;
    // Starts as an error, so a run that never delivers a value can't pass the success checks.
    Result<QJsonObject> result = Err::of(QStringLiteral("not run"));

    void start(std::chrono::seconds interval, std::chrono::seconds lifetime)
    {
        auto ask = [this]() -> QCoro::Task<DeviceCodePoll::Answer> {
            // elapsed() counts milliseconds, and integer division truncates, so an ask at 5000 ms,
            // or at 5999 ms, records 5.
            asks.append(static_cast<int>(clock.elapsed().count() / 1000));
            if (onAsk)
                onAsk();
            // takeFirst consumes the script, so each scripted answer is used exactly once.
            const Kind kind = script.isEmpty() ? Kind::pending : script.takeFirst();
            DeviceCodePoll::Answer answer{.kind = kind};
            // A grant carries the token "t", which asks() checks; a failure carries "Refused.",
            // which the refusing row expects as the final message.
            if (kind == Kind::granted)
                answer.granted = {{QStringLiteral("token"), QStringLiteral("t")}};
            if (kind == Kind::failed)
                answer.error = AppError{QStringLiteral("Refused."), std::nullopt, false};
            co_return answer;
        };
        // QCoro::connect starts run() and calls the lambda with its result when the task finishes,
        // with poll as the context object.
        QCoro::connect(poll.run(interval, lifetime, ask), &poll, [this](Result<QJsonObject> value) {
            result = std::move(value);
            done = true;
        });
    }
};

} // namespace

class TestDeviceCodePoll : public QObject {
    Q_OBJECT

private slots:
    void asks_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("lifetime");
        QTest::addColumn<Kinds>("script");
        QTest::addColumn<QString>("error");
        QTest::addColumn<Seconds>("asks");

        const QString granted;
        // Interval 5 with two pendings and then a grant gives asks at 5, 10 and 15, and the grant
        // ends the run with the token.
        QTest::newRow("granted after waiting") << 5 << 60 << Kinds{Kind::pending, Kind::pending, Kind::granted} << granted
                                               << Seconds{5, 10, 15};
        // A slow-down at 5 raises the wait to 7, so the next ask is at 12 and answers pending; a
        // slow-down at 19 raises the wait to 9, so the grant comes at 28.
        QTest::newRow("each slow-down waits longer from then on")
            << 5 << 60 << Kinds{Kind::slowDown, Kind::pending, Kind::slowDown, Kind::granted} << granted
            << Seconds{5, 12, 19, 28};
        // Lifetime 12 with nothing scripted: the asks at 5, 10 and 15 all answer pending before
        // kExpired is reported.
        QTest::newRow("the code runs out") << 5 << 12 << Kinds{} << DeviceCodePoll::kExpired << Seconds{5, 10, 15};
        QTest::newRow("the service says it expired") << 5 << 60 << Kinds{Kind::pending, Kind::expired}
                                                     << DeviceCodePoll::kExpired << Seconds{5, 10};
        QTest::newRow("the service refuses") << 5 << 60 << Kinds{Kind::failed} << QStringLiteral("Refused.") << Seconds{5};
        // A zero interval is expected to act as 1 s, so with lifetime 3 the asks land at 1, 2 and
        // 3.
        QTest::newRow("an interval of nothing asks once a second")
            << 0 << 3 << Kinds{} << DeviceCodePoll::kExpired << Seconds{1, 2, 3};
    }
    void asks()
    {
        QFETCH(int, interval);
        QFETCH(int, lifetime);
        QFETCH(Kinds, script);
        QFETCH(QString, error);
        QFETCH(Seconds, asks);

        Fixture f;
        f.script = script;
        f.start(std::chrono::seconds(interval), std::chrono::seconds(lifetime));
        // runUntil must report that done came true; the checks below rely on the run having
        // finished.
        QVERIFY(f.clock.runUntil([&] { return f.done; }));

        QCOMPARE(f.asks, asks);
        // An empty error column means the row expects success.
        if (error.isEmpty()) {
            QVERIFY(f.result);
            QCOMPARE(f.result->value(QStringLiteral("token")).toString(), QStringLiteral("t"));
        } else {
            QVERIFY(!f.result);
            QCOMPARE(f.result.error().message, error);
        }
    }

    // A cancel ends the sign-in at once, before, between or during asks, whatever the service
    // answers, and nothing is asked afterwards.
    void cancelEndsAtOnce_data()
    {
        QTest::addColumn<int>("cancelAt");
        QTest::addColumn<bool>("duringAsk");
        QTest::addColumn<Seconds>("asks");

        QTest::newRow("before the first wait") << 0 << false << Seconds{};
        QTest::newRow("in the middle of a wait") << 7 << false << Seconds{5};
        // The ask at 10 s would grant, but the hook cancels first, so the expected outcome is
        // still kCancelled, with both asks recorded.
        QTest::newRow("while the service is asked, which grants") << 10 << true << Seconds{5, 10};
    }
    void cancelEndsAtOnce()
    {
        QFETCH(int, cancelAt);
        QFETCH(bool, duringAsk);
        QFETCH(Seconds, asks);

        Fixture f;
        if (duringAsk) {
            f.script = {Kind::pending, Kind::granted};
            // The hook cancels on the first ask at or after cancelAt; earlier asks run normally.
            f.onAsk = [&] {
                if (f.clock.elapsed() >= std::chrono::seconds(cancelAt))
                    f.poll.cancel();
            };
        }
        // This cancel comes before start(), so the run is expected to end without a single ask.
        if (cancelAt == 0)
            f.poll.cancel();
        // The 600 s lifetime keeps expiry out of the way, so only the cancel can end these runs.
        f.start(5s, 600s);
        if (duringAsk) {
            QVERIFY(f.clock.runUntil([&] { return f.done; }));
        } else if (cancelAt > 0) {
            // Advancing by cancelAt fires any ask due on the way; with 7 that is the ask at 5.
            f.clock.advance(std::chrono::seconds(cancelAt));
            f.poll.cancel();
        }
        // QTRY_VERIFY keeps spinning the event loop until the cancelled run delivers its result.
        QTRY_VERIFY(f.done);
        QVERIFY(f.poll.isCancelled());
        QVERIFY(!f.result);
        QCOMPARE(f.result.error().message, DeviceCodePoll::kCancelled);
        // Ended without waiting for the rest of the interval.
        QCOMPARE(f.clock.elapsed(), std::chrono::milliseconds(std::chrono::seconds(cancelAt)));

        // An hour later the asks are unchanged and no timers remain, so the cancel left nothing
        // scheduled.
        f.clock.advance(1h);
        QCOMPARE(f.asks, asks);
        QCOMPARE(f.clock.activeTimers(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDeviceCodePoll)
#include "test_device_code_poll.moc"
