// The application's folders are closed to other users at start, and only that: what the user
// allows or forbids themselves stays as they set it, and the log says what was changed.
#include "core/log.h"
#include "platform/app_folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace beamup;

namespace {

int modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

} // namespace

class TestAppFolders : public QObject {
    Q_OBJECT

private slots:
    void init() { Log::resetForTests(nullptr, true); }
    void cleanup() { AppFolders::useForTests(QString(), QString()); }

    void closedToOthersOnly_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<QString>("logged");
        QTest::newRow("private already") << 0700 << 0700 << "";
        QTest::newRow("open to others") << 0755 << 0700 << "mode 0755 to 0700";
        QTest::newRow("read-only for everyone") << 0444 << 0400 << "mode 0444 to 0400";
        QTest::newRow("read-only, open to the group") << 0550 << 0500 << "mode 0550 to 0500";
    }
    void closedToOthersOnly()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(QString, logged);
        QTemporaryDir root;
        const QString support = root.filePath(QStringLiteral("support"));
        QVERIFY(QDir().mkpath(support));
        QVERIFY(::chmod(QFile::encodeName(support).constData(), mode_t(before)) == 0);
        AppFolders::useForTests(support, root.filePath(QStringLiteral("temp")));

        const qint64 mark = Log::total();
        QCOMPARE(AppFolders::support(), support);
        QCOMPARE(modeOf(support), after);
        const QStringList lines = Log::since(mark).filter(QStringLiteral("[app]"));
        if (logged.isEmpty()) {
            QCOMPARE(lines, QStringList());
            return;
        }
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("WARN  [app] ") + support + QStringLiteral(" was open to other users; made private (")
                                        + logged + u')'),
                 qPrintable(lines.first()));
        // Once private, it is left alone.
        QCOMPARE(AppFolders::support(), support);
        QCOMPARE(Log::since(mark).filter(QStringLiteral("[app]")).size(), 1);
        QVERIFY(::chmod(QFile::encodeName(support).constData(), 0700) == 0);
    }

    // A new folder is made private from the start: nothing to change, nothing to tell.
    void madePrivate()
    {
        QTemporaryDir root;
        const QString support = root.filePath(QStringLiteral("new/support"));
        AppFolders::useForTests(support, root.filePath(QStringLiteral("temp")));
        const qint64 mark = Log::total();
        QCOMPARE(AppFolders::support(), support);
        QCOMPARE(modeOf(support) & 0777, 0700);
        QCOMPARE(Log::since(mark), QStringList());
    }

    // The log's own folder, open to others, is closed as the log opens its file in it, without a
    // line about it: the log is adding a line then.
    void theLogsFolder()
    {
        QTemporaryDir root;
        const QString temp = root.filePath(QStringLiteral("temp"));
        QVERIFY(QDir().mkpath(temp));
        QVERIFY(::chmod(QFile::encodeName(temp).constData(), 0755) == 0);
        AppFolders::useForTests(root.filePath(QStringLiteral("support")), temp);
        Log::resetForTests(nullptr, false);
        Log::i(QStringLiteral("app"), QStringLiteral("the first line"));
        Log::resetForTests(nullptr, true);
        QCOMPARE(modeOf(temp), 0700);
        QFile file(QDir(temp).filePath(QStringLiteral("beamup.log")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY2(written.contains("[app] the first line") && !written.contains("open to other users"), written.constData());
    }
};

QTEST_GUILESS_MAIN(TestAppFolders)

#include "test_app_folders.moc"
