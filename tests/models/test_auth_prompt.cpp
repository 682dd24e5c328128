#include "models/auth_prompt.h"

#include "fake_clock.h"

#include <QTest>
#include <QVariant>

using namespace beamup;
using namespace std::chrono_literals;

class TestAuthPrompt : public QObject {
    Q_OBJECT

private slots:
    void remaining_data()
    {
        QTest::addColumn<int>("afterSeconds");
        QTest::addColumn<qint64>("remainingMs");
        QTest::newRow("fresh code") << 0 << qint64(900'000);
        QTest::newRow("one second left") << 899 << qint64(1000);
        QTest::newRow("at expiry") << 900 << qint64(0);
        QTest::newRow("one second after") << 901 << qint64(0);
        QTest::newRow("long after") << 86'400 << qint64(0);
    }
    void remaining()
    {
        QFETCH(int, afterSeconds);
        QFETCH(qint64, remainingMs);
        test::FakeClock clock;
        const DeviceCodePrompt prompt{.userCode = "ABCD-EFGH",
                                      .verificationUri = QUrl("https://device.example/activate"),
                                      .expiresAt = clock.now().addSecs(900)};
        clock.advance(std::chrono::seconds(afterSeconds));
        QCOMPARE(prompt.remaining(clock).count(), remainingMs);
    }

    // A code given in another time zone expires at the same instant.
    void remainingAcrossZones()
    {
        test::FakeClock clock;
        const DeviceCodePrompt prompt{.expiresAt = clock.now().toUTC().addSecs(60)};
        QCOMPARE(prompt.remaining(clock), 60'000ms);
    }

    void tipsOfEitherKind()
    {
        const AuthPrompt browser = BrowserPrompt{.tips = {"Finish in the browser."}, .page = QUrl("https://a.example/")};
        const AuthPrompt code = DeviceCodePrompt{.tips = {"One", "Two"}, .userCode = "X"};
        QCOMPARE(tipsOf(browser), QStringList{"Finish in the browser."});
        QCOMPARE(tipsOf(code), (QStringList{"One", "Two"}));
    }

    // Connectors publish the prompt through Qt's meta-type system.
    void carriedByQt()
    {
        const std::optional<AuthPrompt> prompt = BrowserPrompt{.page = QUrl("https://a.example/")};
        const QVariant value = QVariant::fromValue(prompt);
        QCOMPARE(value.value<std::optional<AuthPrompt>>(), prompt);
    }
};

QTEST_GUILESS_MAIN(TestAuthPrompt)
#include "test_auth_prompt.moc"
