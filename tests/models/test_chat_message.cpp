#include "models/chat_message.h"

#include <QTest>

using namespace beamup;

using OptText = std::optional<QString>;

class TestChatMessage : public QObject {
    Q_OBJECT

private slots:
    void comment_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("author");
        QTest::addColumn<OptText>("target");
        QTest::addColumn<QString>("shownAuthor");
        QTest::newRow("named") << "youtube" << "Storm Fan" << OptText() << "Storm Fan";
        QTest::newRow("nameless youtube") << "youtube" << "" << OptText() << "YouTube viewer";
        QTest::newRow("blank facebook") << "facebook" << "  " << OptText("Chase Page") << "Facebook viewer";
    }
    void comment()
    {
        QFETCH(QString, platform);
        QFETCH(QString, author);
        QFETCH(OptText, target);
        const ChatMessage message = ChatMessage::comment(platform, author, "Great view!", target);
        QTEST(message.author, "shownAuthor");
        QCOMPARE(message.target, target);
        QCOMPARE(message.text, QStringLiteral("Great view!"));
        QVERIFY(!message.isNotice);
    }

    void notice()
    {
        const ChatMessage message = ChatMessage::notice("facebook", "Comments can't be read.");
        QVERIFY(message.isNotice);
        QVERIFY(message.author.isEmpty());
        QCOMPARE(message.platform, QStringLiteral("facebook"));
        QVERIFY(!message.target);
    }
};

QTEST_GUILESS_MAIN(TestChatMessage)
#include "test_chat_message.moc"
