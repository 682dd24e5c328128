#include "services/ffmpeg/orphan_guard.h"

#include "core/log.h"
#include "fake_ffmpeg.h"
#include "test_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>

#include <unistd.h>

using namespace beamup;

namespace {

// Another copy of the application, in a process of its own, that has named `pid` in `file`. It
// runs until it crashes.
class OtherCopy {
public:
    OtherCopy(const QString &file, qint64 pid)
    {
        _process.start(QStringLiteral(PID_FILE_OWNER), {file, QString::number(pid)});
        _ready = _process.waitForStarted() && _process.waitForReadyRead(10000) && _process.readLine() == "ready\n";
    }
    ~OtherCopy() { crash(); }
    OtherCopy(const OtherCopy &) = delete;
    OtherCopy &operator=(const OtherCopy &) = delete;

    [[nodiscard]] bool ready() const { return _ready; }
    // Ends it as a crash does: nothing of it runs on, its files stay.
    void crash()
    {
        _process.kill();
        _process.waitForFinished();
    }

private:
    QProcess _process;
    bool _ready = false;
};

// The process a pid file names, as a test wants it: a running FFmpeg, a running program that
// isn't FFmpeg, one that has ended, or none.
class Named {
public:
    explicit Named(const QString &kind)
    {
        if (kind == u"ffmpeg")
            _process.start(QStringLiteral("ffmpeg"), {"-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f",
                                                      "lavfi", "-i", "anullsrc", "-f", "null", "-"});
        else if (kind == u"sleep" || kind == u"exited")
            _process.start(QStringLiteral("sleep"), {kind == u"exited" ? "0" : "30"});
        else
            return;
        _started = _process.waitForStarted();
        _pid = _process.processId();
        if (kind == u"exited")
            _process.waitForFinished();
    }
    ~Named()
    {
        _process.kill();
        _process.waitForFinished();
    }
    Named(const Named &) = delete;
    Named &operator=(const Named &) = delete;

    [[nodiscard]] bool started() const { return _started; }
    // Its id, also once it has ended.
    [[nodiscard]] qint64 pid() const { return _pid; }
    [[nodiscard]] QProcess &process() { return _process; }

private:
    QProcess _process;
    bool _started = false;
    qint64 _pid = 0;
};

void writeRaw(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString stopLine(qint64 pid)
{
    return QStringLiteral("WARN  [live] stopping orphaned ffmpeg from a previous session (%1)").arg(pid);
}

} // namespace

class TestOrphanGuard : public QObject {
    Q_OBJECT

private slots:
    void init() { Log::resetForTests([] { return std::chrono::system_clock::now(); }, true); }

    // This copy's own file: each process it starts is named there in turn, and the file goes
    // when it is cleared.
    void writeAndClear()
    {
        test::TestFolders folders;
        const QString file = OrphanGuard::file("beamup-meter.pid");
        QCOMPARE(file, folders.temp() + "/beamup-meter.pid");
        OrphanGuard::write(file, 4242);
        QCOMPARE(readFile(file), "4242");
        OrphanGuard::write(file, 17);
        QCOMPARE(readFile(file), "17");
        OrphanGuard::clear(file);
        QVERIFY(!QFile::exists(file));
        OrphanGuard::clear(file); // nothing to remove is fine
        OrphanGuard::write(file, 99);
        QCOMPARE(readFile(file), "99");
        OrphanGuard::clear(file);
    }

    // A link planted under a pid file's name, to another file of the user's: the name is
    // replaced or removed, never followed, and the other file stays as it was.
    void plantedLinkIsNotFollowed_data()
    {
        QTest::addColumn<bool>("symbolic");
        QTest::addColumn<bool>("atStart"); // kill, else write
        QTest::newRow("symbolic link, written") << true << false;
        QTest::newRow("hard link, written") << false << false;
        QTest::newRow("symbolic link, at a start") << true << true;
        QTest::newRow("hard link, at a start") << false << true;
    }
    void plantedLinkIsNotFollowed()
    {
        QFETCH(bool, symbolic);
        QFETCH(bool, atStart);
        test::TestFolders folders;
        const QString other = folders.root() + "/other";
        writeRaw(other, "1");
        const QString file = OrphanGuard::file("beamup-meter.pid");
        QVERIFY(symbolic ? QFile::link(other, file) : ::link(qPrintable(other), qPrintable(file)) == 0);

        if (atStart) {
            OrphanGuard::kill(file);
            QVERIFY(!QFileInfo::exists(file) && !QFileInfo(file).isSymLink());
        } else {
            OrphanGuard::write(file, 4242);
            QVERIFY(!QFileInfo(file).isSymLink());
            QCOMPARE(readFile(file), "4242");
            OrphanGuard::clear(file);
        }
        QCOMPARE(readFile(other), "1");
    }

    // What a start does with a pid file it finds: a process is stopped only when it is an
    // FFmpeg of this user and the copy that named it no longer runs (it crashed, or it is an
    // older Beamup's file, which holds nothing). A file another running copy holds stays as it
    // is; every other file is removed.
    void kill_data()
    {
        QTest::addColumn<QString>("owner");   // "running", "crashed", or "" for a file written by hand
        QTest::addColumn<QString>("process"); // see Named
        QTest::addColumn<QByteArray>("text"); // a file's text when no process is named
        QTest::addColumn<bool>("stopped");

        QTest::newRow("the copy that named an ffmpeg runs") << "running" << "ffmpeg" << QByteArray() << false;
        QTest::newRow("the copy that named an ffmpeg crashed") << "crashed" << "ffmpeg" << QByteArray() << true;
        QTest::newRow("crashed copy: a program that is not ffmpeg") << "crashed" << "sleep" << QByteArray() << false;
        QTest::newRow("crashed copy: a process that has ended") << "crashed" << "exited" << QByteArray() << false;
        QTest::newRow("an older file naming an ffmpeg") << "" << "ffmpeg" << QByteArray() << true;
        QTest::newRow("an older file naming a program that is not ffmpeg") << "" << "sleep" << QByteArray() << false;
        QTest::newRow("empty") << "" << "" << QByteArray() << false;
        QTest::newRow("words") << "" << "" << QByteArray("abc") << false;
        QTest::newRow("number with junk") << "" << "" << QByteArray("12x") << false;
        QTest::newRow("minus one means every process") << "" << "" << QByteArray("-1") << false;
        QTest::newRow("zero means our own group") << "" << "" << QByteArray("0") << false;
        QTest::newRow("a plus sign") << "" << "" << QByteArray("+1") << false;
    }
    void kill()
    {
        QFETCH(QString, owner);
        QFETCH(QString, process);
        QFETCH(QByteArray, text);
        QFETCH(bool, stopped);
        test::TestFolders folders;
        Named named(process);
        QVERIFY(process.isEmpty() || named.started());
        const QString file = OrphanGuard::file("beamup-ffmpeg.pid");
        std::unique_ptr<OtherCopy> copy;
        if (owner.isEmpty()) {
            // An older Beamup wrote its files with a line end at times.
            writeRaw(file, named.pid() ? " " + QByteArray::number(named.pid()) + "\n" : text);
        } else {
            copy = std::make_unique<OtherCopy>(file, named.pid());
            QVERIFY(copy->ready());
            if (owner == u"crashed")
                copy->crash();
        }
        const QByteArray before = readFile(file);
        const qint64 logStart = Log::total();

        OrphanGuard::kill(file);

        if (stopped) {
            QVERIFY(named.process().waitForFinished(5000));
            QCOMPARE(named.process().exitStatus(), QProcess::CrashExit);
            const QString log = test::logSince(logStart);
            QVERIFY2(log.endsWith(stopLine(named.pid())) && !log.contains(u'\n'), qPrintable(log));
        } else {
            QCOMPARE(test::logSince(logStart), QString());
            if (process == u"ffmpeg" || process == u"sleep")
                QCOMPARE(named.process().state(), QProcess::Running);
        }
        if (owner == u"running")
            QCOMPARE(readFile(file), before);
        else
            QVERIFY(!QFile::exists(file));
    }

    void noFile()
    {
        test::TestFolders folders;
        const qint64 logStart = Log::total();
        OrphanGuard::kill(OrphanGuard::file("beamup-preview.pid"));
        QCOMPARE(test::logSince(logStart), QString());
    }

    // A copy started while another runs names its own processes only where the other has no
    // file: it neither replaces nor removes the other's. A file whose copy is gone is taken
    // over, its process stopped first as at a start, so no leftover goes unseen.
    void secondCopyWrites_data()
    {
        QTest::addColumn<QString>("owner"); // as in kill
        QTest::addColumn<bool>("taken");

        QTest::newRow("the other copy runs") << "running" << false;
        QTest::newRow("the other copy crashed") << "crashed" << true;
        QTest::newRow("an older file") << "" << true;
    }
    void secondCopyWrites()
    {
        QFETCH(QString, owner);
        QFETCH(bool, taken);
        test::TestFolders folders;
        Named named(QStringLiteral("ffmpeg"));
        QVERIFY(named.started());
        const QString file = OrphanGuard::file("beamup-preview.pid");
        std::unique_ptr<OtherCopy> copy;
        if (owner.isEmpty()) {
            writeRaw(file, QByteArray::number(named.pid()));
        } else {
            copy = std::make_unique<OtherCopy>(file, named.pid());
            QVERIFY(copy->ready());
            if (owner == u"crashed")
                copy->crash();
        }
        const qint64 logStart = Log::total();

        OrphanGuard::write(file, 4242);

        if (taken) {
            QVERIFY(named.process().waitForFinished(5000));
            QVERIFY(test::logSince(logStart).contains(stopLine(named.pid())));
            QCOMPARE(readFile(file), "4242");
            OrphanGuard::clear(file);
            QVERIFY(!QFile::exists(file));
            return;
        }
        QCOMPARE(readFile(file), QByteArray::number(named.pid()));
        OrphanGuard::clear(file);
        QCOMPARE(readFile(file), QByteArray::number(named.pid()));
        QCOMPARE(named.process().state(), QProcess::Running);
        QVERIFY(!test::logSince(logStart).contains("stopping orphaned"));
        // Once the other copy is gone, its leftover is found as at any start.
        copy->crash();
        OrphanGuard::kill(file);
        QVERIFY(named.process().waitForFinished(5000));
        QVERIFY(!QFile::exists(file));
    }
};

QTEST_GUILESS_MAIN(TestOrphanGuard)
#include "test_orphan_guard.moc"
