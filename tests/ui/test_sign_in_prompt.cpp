// The sign-in dialog's view of a connector's prompt: which view, what it holds, and the countdown
// of a device code in virtual time.

#include "fake_clock.h"
#include "prompt_connector.h"
#include "ui/destinations/sign_in_prompt.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace beamup;
using namespace std::chrono_literals;

class TestSignInPrompt : public QObject {
    Q_OBJECT

private slots:
    void formatsTimeLeft_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("shown");
        QTest::newRow("65 s") << qint64(65'000) << "1:05";
        QTest::newRow("9 s") << qint64(9'000) << "0:09";
        QTest::newRow("part of a second counts down") << qint64(9'999) << "0:09";
        QTest::newRow("ten minutes") << qint64(600'000) << "10:00";
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("past") << qint64(-1'000) << "0:00";
    }

    void formatsTimeLeft()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, shown);
        QCOMPARE(SignInPrompt::formatTimeLeft(std::chrono::milliseconds(ms)), shown);
    }

    void followsThePrompt()
    {
        test::FakeClock clock;
        test::PromptConnector connector(QStringLiteral("twitch"), QStringLiteral("Twitch"));
        SignInPrompt prompt(clock);
        prompt.setConnector(&connector);
        QCOMPARE(prompt.view(), SignInPrompt::View::Preparing);
        QCOMPARE(prompt.kind(), QStringLiteral("twitch"));
        QCOMPARE(prompt.displayName(), QStringLiteral("Twitch"));

        QSignalSpy changes(&prompt, &SignInPrompt::promptChanged);
        connector.setPrompt(DeviceCodePrompt{.tips = {QStringLiteral("a tip")},
                                             .userCode = QStringLiteral("AB-CD"),
                                             .verificationUri = QUrl(QStringLiteral("https://example.com/d")),
                                             .expiresAt = clock.now().addSecs(90)});
        QCOMPARE(changes.count(), 1);
        QCOMPARE(prompt.view(), SignInPrompt::View::DeviceCode);
        QCOMPARE(prompt.userCode(), QStringLiteral("AB-CD"));
        QCOMPARE(prompt.verificationUri(), QUrl(QStringLiteral("https://example.com/d")));
        QCOMPARE(prompt.tips(), QStringList{QStringLiteral("a tip")});
        QCOMPARE(prompt.timeLeft(), QStringLiteral("1:30"));

        connector.setPrompt(BrowserPrompt{.page = QUrl(QStringLiteral("https://example.com/b"))});
        QCOMPARE(prompt.view(), SignInPrompt::View::Browser);
        QCOMPARE(prompt.page(), QUrl(QStringLiteral("https://example.com/b")));
        QVERIFY(prompt.userCode().isEmpty());
        QVERIFY(prompt.timeLeft().isEmpty());
        QCOMPARE(clock.activeTimers(), 0);

        connector.setPrompt(std::nullopt);
        QCOMPARE(prompt.view(), SignInPrompt::View::Preparing);
        QCOMPARE(changes.count(), 3);
    }

    void countsDownOnlyWhileACodeIsShown()
    {
        test::FakeClock clock;
        test::PromptConnector connector(QStringLiteral("facebook"), QStringLiteral("Facebook"));
        SignInPrompt prompt(clock);
        prompt.setConnector(&connector);
        QCOMPARE(clock.activeTimers(), 0);

        connector.setPrompt(DeviceCodePrompt{.userCode = QStringLiteral("1"), .expiresAt = clock.now().addSecs(2)});
        QCOMPARE(clock.activeTimers(), 1);
        QSignalSpy ticks(&prompt, &SignInPrompt::timeLeftChanged);
        QCOMPARE(prompt.timeLeft(), QStringLiteral("0:02"));
        clock.advance(1s);
        QCOMPARE(prompt.timeLeft(), QStringLiteral("0:01"));
        clock.advance(1s);
        QCOMPARE(prompt.timeLeft(), QStringLiteral("0:00"));
        clock.advance(5s);
        QCOMPARE(prompt.timeLeft(), QStringLiteral("0:00"));
        QCOMPARE(ticks.count(), 2);

        // A new code restarts the count from its own expiry.
        connector.setPrompt(DeviceCodePrompt{.userCode = QStringLiteral("2"), .expiresAt = clock.now().addSecs(65)});
        QCOMPARE(prompt.timeLeft(), QStringLiteral("1:05"));
        QCOMPARE(clock.activeTimers(), 1);

        connector.setPrompt(std::nullopt);
        QCOMPARE(clock.activeTimers(), 0);
    }

    void forgetsAConnectorThatGoes()
    {
        test::FakeClock clock;
        auto *connector = new test::PromptConnector(QStringLiteral("twitch"), QStringLiteral("Twitch"));
        SignInPrompt prompt(clock);
        prompt.setConnector(connector);
        connector->setPrompt(DeviceCodePrompt{.userCode = QStringLiteral("1"), .expiresAt = clock.now().addSecs(60)});
        delete connector;
        QCOMPARE(prompt.view(), SignInPrompt::View::Preparing);
        QCOMPARE(prompt.connector(), nullptr);
        QCOMPARE(clock.activeTimers(), 0);
        clock.advance(2s);
    }

    void followsAnotherConnector()
    {
        test::FakeClock clock;
        test::PromptConnector first(QStringLiteral("twitch"), QStringLiteral("Twitch"));
        test::PromptConnector second(QStringLiteral("facebook"), QStringLiteral("Facebook"));
        SignInPrompt prompt(clock);
        prompt.setConnector(&first);
        prompt.setConnector(&second);
        first.setPrompt(BrowserPrompt{.page = QUrl(QStringLiteral("https://example.com/"))});
        QCOMPARE(prompt.view(), SignInPrompt::View::Preparing);
        QCOMPARE(prompt.displayName(), QStringLiteral("Facebook"));
    }
};

QTEST_MAIN(TestSignInPrompt)
#include "test_sign_in_prompt.moc"
