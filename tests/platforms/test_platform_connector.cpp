#include "services/platforms/platform_connector.h"

#include "core/log.h"

#include <QSignalSpy>
#include <QTest>

using namespace beamup;

namespace {

// A destination whose state the test sets directly; everything else keeps the shared defaults.
class ScriptedConnector final : public PlatformConnector {
public:
    QString name = QStringLiteral("Scripted");
    std::optional<QString> account;
    ConnectionStatus state = ConnectionStatus::disconnected;

    void publish() { _notifyChanges(); }
    void sendNotice(const LiveNotice &notice) { emit liveNotice(notice); }

    [[nodiscard]] QString id() const override { return QStringLiteral("scripted"); }
    [[nodiscard]] QString kind() const override { return QStringLiteral("custom"); }
    [[nodiscard]] QString displayName() const override { return name; }
    [[nodiscard]] std::optional<QString> accountLabel() const override { return account; }
    [[nodiscard]] ConnectionStatus status() const override { return state; }
    [[nodiscard]] std::optional<AuthPrompt> authPrompt() const override { return std::nullopt; }
    [[nodiscard]] QCoro::Task<Result<void>> connect() override { co_return Ok(); }
    QCoro::Task<> restore() override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    [[nodiscard]] QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo) override { co_return BroadcastStart{}; }
    [[nodiscard]] QCoro::Task<Result<void>> confirmLive() override { co_return Ok(); }
    QCoro::Task<> endBroadcast() override { co_return; }
};

// A destination that keeps its status and sign-in prompt in the shared members; the test drives
// the shared sign-in steps.
class SigningInConnector final : public PlatformConnector {
public:
    using PlatformConnector::_beginSignIn;
    using PlatformConnector::_endSignIn;
    using PlatformConnector::_restored;
    using PlatformConnector::_setPrompt;
    using PlatformConnector::_setStatus;
    using PlatformConnector::AccountRead;

    [[nodiscard]] QString id() const override { return QStringLiteral("signing_in"); }
    [[nodiscard]] QString kind() const override { return QStringLiteral("custom"); }
    [[nodiscard]] QString displayName() const override { return QStringLiteral("Storm TV"); }
    [[nodiscard]] std::optional<QString> accountLabel() const override { return std::nullopt; }
    [[nodiscard]] QCoro::Task<Result<void>> connect() override { co_return Ok(); }
    QCoro::Task<> restore() override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    [[nodiscard]] QCoro::Task<Result<BroadcastStart>> beginBroadcast(BroadcastInfo) override { co_return BroadcastStart{}; }
    [[nodiscard]] QCoro::Task<Result<void>> confirmLive() override { co_return Ok(); }
    QCoro::Task<> endBroadcast() override { co_return; }
};

const AuthPrompt kCodePrompt = DeviceCodePrompt{.tips = {QStringLiteral("Enter the code")},
                                                .userCode = QStringLiteral("WDJB-MJHT"),
                                                .verificationUri = QUrl(QStringLiteral("https://example.com/device")),
                                                .expiresAt = QDateTime()};
const AuthPrompt kOtherCodePrompt = DeviceCodePrompt{.tips = {QStringLiteral("Enter the code")},
                                                     .userCode = QStringLiteral("QRST-UVWX"),
                                                     .verificationUri = QUrl(QStringLiteral("https://example.com/device")),
                                                     .expiresAt = QDateTime()};

} // namespace

Q_DECLARE_METATYPE(SigningInConnector::AccountRead)

class TestPlatformConnector : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Log::resetForTests([] { return std::chrono::system_clock::now(); }, true); }

    // Listeners hear of each value that changed, once, and of nothing else.
    void notifiesWhatChanged_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("account");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<QList<int>>("counts"); // displayName, accountLabel, attentionMessage, status

        QTest::newRow("nothing changed") << "Scripted" << std::optional<QString>() << ConnectionStatus::disconnected
                                         << QList<int>{0, 0, 0, 0};
        QTest::newRow("status only") << "Scripted" << std::optional<QString>() << ConnectionStatus::connecting
                                     << QList<int>{0, 0, 0, 1};
        QTest::newRow("signed in") << "Scripted" << std::optional<QString>("Storm Channel")
                                   << ConnectionStatus::connected << QList<int>{0, 1, 0, 1};
        QTest::newRow("renamed") << "Kick main" << std::optional<QString>() << ConnectionStatus::disconnected
                                 << QList<int>{1, 0, 0, 0};
        QTest::newRow("empty label is not none") << "Scripted" << std::optional<QString>("")
                                                 << ConnectionStatus::disconnected << QList<int>{0, 1, 0, 0};
    }
    void notifiesWhatChanged()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, account);
        QFETCH(ConnectionStatus, status);
        QFETCH(QList<int>, counts);

        ScriptedConnector connector;
        connector.publish();
        QSignalSpy names(&connector, &PlatformConnector::displayNameChanged);
        QSignalSpy accounts(&connector, &PlatformConnector::accountLabelChanged);
        QSignalSpy attentions(&connector, &PlatformConnector::attentionMessageChanged);
        QSignalSpy statuses(&connector, &PlatformConnector::statusChanged);

        connector.name = name;
        connector.account = account;
        connector.state = status;
        connector.publish();
        connector.publish();

        QCOMPARE((QList<int>{static_cast<int>(names.size()), static_cast<int>(accounts.size()),
                             static_cast<int>(attentions.size()), static_cast<int>(statuses.size())}),
                 counts);
    }

    // What a destination answers when it has nothing of its own to say.
    void sharedDefaults()
    {
        ScriptedConnector connector;
        const PlatformConnector &destination = connector;
        QCOMPARE(destination.attentionMessage(), std::optional<QString>());
        QVERIFY(destination.isAvailable());
        QVERIFY(!destination.supportsPrivateTest());
        QVERIFY(!destination.hasChat());
        QVERIFY(!destination.hasViewers());
        connector.cancelConnect();
        QCOMPARE(destination.status(), ConnectionStatus::disconnected);
    }

    // The shared sign-in steps: what each announces, in which order, and what stays.
    void signInSteps_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("heard");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<bool>("prompted");

        QTest::newRow("a prompt") << QStringList{"prompt"} << QStringList{"prompt"} << ConnectionStatus::disconnected
                                  << true;
        QTest::newRow("the same prompt again is not announced")
            << QStringList{"prompt", "prompt"} << QStringList{"prompt"} << ConnectionStatus::disconnected << true;
        QTest::newRow("another prompt") << QStringList{"prompt", "other prompt"} << QStringList{"prompt", "prompt"}
                                        << ConnectionStatus::disconnected << true;
        QTest::newRow("no prompt where none shows") << QStringList{"no prompt"} << QStringList{}
                                                    << ConnectionStatus::disconnected << false;
        QTest::newRow("begin") << QStringList{"begin"} << QStringList{"status"} << ConnectionStatus::connecting << false;
        QTest::newRow("begin takes down an earlier prompt, then the status")
            << QStringList{"prompt", "begin"} << QStringList{"prompt", "prompt", "status"} << ConnectionStatus::connecting
            << false;
        QTest::newRow("signed in: the prompt goes before the status")
            << QStringList{"begin", "prompt", "end connected"} << QStringList{"status", "prompt", "prompt", "status"}
            << ConnectionStatus::connected << false;
        QTest::newRow("failed") << QStringList{"begin", "prompt", "end disconnected"}
                                << QStringList{"status", "prompt", "prompt", "status"} << ConnectionStatus::disconnected
                                << false;
        QTest::newRow("ending what never began changes nothing")
            << QStringList{"end disconnected"} << QStringList{} << ConnectionStatus::disconnected << false;
        QTest::newRow("a status is announced once")
            << QStringList{"needs reconnect", "needs reconnect"} << QStringList{"status"}
            << ConnectionStatus::needsReconnect << false;
    }
    void signInSteps()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, heard);
        QFETCH(ConnectionStatus, status);
        QFETCH(bool, prompted);

        SigningInConnector connector;
        QStringList announced;
        QObject::connect(&connector, &PlatformConnector::authPromptChanged, &connector,
                         [&] { announced.append(QStringLiteral("prompt")); });
        QObject::connect(&connector, &PlatformConnector::statusChanged, &connector,
                         [&] { announced.append(QStringLiteral("status")); });

        for (const QString &step : std::as_const(steps)) {
            if (step == u"prompt")
                connector._setPrompt(kCodePrompt);
            else if (step == u"other prompt")
                connector._setPrompt(kOtherCodePrompt);
            else if (step == u"no prompt")
                connector._setPrompt(std::nullopt);
            else if (step == u"begin")
                connector._beginSignIn();
            else if (step == u"end connected")
                connector._endSignIn(ConnectionStatus::connected);
            else if (step == u"end disconnected")
                connector._endSignIn(ConnectionStatus::disconnected);
            else if (step == u"needs reconnect")
                connector._setStatus(ConnectionStatus::needsReconnect);
            else
                QFAIL(qPrintable(step));
        }

        QCOMPARE(announced, heard);
        QCOMPARE(connector.status(), status);
        QCOMPARE(connector.authPrompt().has_value(), prompted);
    }

    // A saved sign-in after its account was read at start-up: only a refusal asks for a new one.
    void restoredSignIn_data()
    {
        QTest::addColumn<SigningInConnector::AccountRead>("read");
        QTest::addColumn<ConnectionStatus>("status");
        QTest::addColumn<QStringList>("logged");

        QTest::newRow("read") << SigningInConnector::AccountRead::loaded << ConnectionStatus::connected << QStringList{};
        QTest::newRow("offline") << SigningInConnector::AccountRead::unreachable << ConnectionStatus::connected
                                 << QStringList{"INFO  [storm] saved sign-in kept while Storm TV can't be reached"};
        QTest::newRow("refused") << SigningInConnector::AccountRead::refused << ConnectionStatus::needsReconnect
                                 << QStringList{};
    }
    void restoredSignIn()
    {
        QFETCH(SigningInConnector::AccountRead, read);
        QFETCH(ConnectionStatus, status);
        QFETCH(QStringList, logged);

        SigningInConnector connector;
        QSignalSpy statuses(&connector, &PlatformConnector::statusChanged);
        const qint64 mark = Log::total();

        connector._restored(read, QStringLiteral("storm"));

        QCOMPARE(connector.status(), status);
        QCOMPARE(statuses.size(), 1);
        QStringList lines = Log::since(mark).filter(QStringLiteral("[storm]"));
        for (QString &line : lines)
            line = line.mid(line.indexOf(QStringLiteral("INFO")));
        QCOMPARE(lines, logged);
    }

    // Notices reach every listener, also one that takes them later from the event loop.
    void noticesReachEveryListener()
    {
        ScriptedConnector connector;
        QList<LiveNotice> direct;
        QList<LiveNotice> queued;
        QObject::connect(&connector, &PlatformConnector::liveNotice, &connector,
                         [&](const LiveNotice &notice) { direct.append(notice); });
        QObject::connect(&connector, &PlatformConnector::liveNotice, &connector,
                         [&](const LiveNotice &notice) { queued.append(notice); }, Qt::QueuedConnection);
        const LiveNotice notice{LiveNoticeKind::attention, QStringLiteral("Your Facebook live video is only visible to you."),
                                QUrl(QStringLiteral("https://www.facebook.com/settings/")), QStringLiteral("Facebook")};

        connector.sendNotice(notice);

        QCOMPARE(direct.size(), 1);
        QTRY_COMPARE(queued.size(), 1);
        QCOMPARE(queued.first().message, notice.message);
        QCOMPARE(queued.first().onlyFor, notice.onlyFor);
        QCOMPARE(queued.first().link, notice.link);
    }
};

QTEST_GUILESS_MAIN(TestPlatformConnector)
#include "test_platform_connector.moc"
