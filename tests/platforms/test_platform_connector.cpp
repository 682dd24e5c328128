#include "services/platforms/platform_connector.h"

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

} // namespace

class TestPlatformConnector : public QObject {
    Q_OBJECT

private slots:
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
