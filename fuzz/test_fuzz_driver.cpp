// The fuzzing driver keeps the input that ended a run, whatever ended it, and says where.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Starts the fuzz driver program as a child process on a target named "fault", with one seed file
// per row, and checks its exit, its error output and the crashers folder it leaves.
class TestFuzzDriver : public QObject {
    Q_OBJECT

private slots:
    // Each row's input is the seed file's content; fails says whether the driver must exit with a
    // nonzero code.
    void keepsTheFailingInput_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("fails");

        QTest::newRow("abort") << "run" << QByteArray("abort") << true;
        QTest::newRow("exit after a sanitizer's report") << "run" << QByteArray("exit") << true;
#if defined(__SANITIZE_ADDRESS__)
        QTest::newRow("UBSan halts") << "run" << QByteArray("overflow") << true;
        QTest::newRow("AddressSanitizer halts") << "run" << QByteArray("overrun") << true;
#endif
        QTest::newRow("a byte past the input") << "run" << QByteArray("past") << true;
        // In replay mode a failing seed is named by its number and target, and no crashers folder
        // may appear.
        QTest::newRow("replayed seed is named, not kept") << "replay" << QByteArray("abort") << true;
        QTest::newRow("clean input") << "run" << QByteArray("fine") << false;
    }

    void keepsTheFailingInput()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, input);
        QFETCH(bool, fails);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // BEAMUP_FUZZ_DIR, set below, points the driver at this folder, where it finds seeds under
        // seeds/<target> and writes crashers/<target>.
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("seeds/fault"))));
        QFile seed(folder.filePath(QStringLiteral("seeds/fault/seed")));
        QVERIFY(seed.open(QIODevice::WriteOnly));
        seed.write(input);
        seed.close();

        QProcess driver;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BEAMUP_FUZZ_DIR"), folder.path());
        // Reports go to the driver's own error output, as scripts/fuzz has them, not among those
        // of a sanitizer run: these faults are meant.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        // halt_on_error=1 makes UBSan end the process at its first report, so a reported fault
        // ends the run as a crash.
        env.insert(QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("halt_on_error=1"));
        env.remove(QStringLiteral("BEAMUP_UBSAN_LOG_PATH"));
        driver.setProcessEnvironment(env);
        // No time for mutations: the seed alone runs.
        const QStringList args = mode == u"run"
            ? QStringList{mode, QStringLiteral("fault"), QStringLiteral("0"), folder.filePath(QStringLiteral("corpus"))}
            : QStringList{mode, QStringLiteral("fault")};
        // BEAMUP_FUZZ_PROGRAM is a build-time macro holding the driver's path.
        driver.start(QStringLiteral(BEAMUP_FUZZ_PROGRAM), args);
        // A driver still running after 60 seconds fails the test instead of hanging it.
        QVERIFY(driver.waitForFinished(60'000));
        const QString errors = QString::fromUtf8(driver.readAllStandardError());
        // Even when the target aborts, the driver itself must exit normally and report the crash
        // through its exit code.
        QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
        QVERIFY2((driver.exitCode() != 0) == fails, qPrintable(errors));

        const QDir crashers(folder.filePath(QStringLiteral("crashers/fault")));
        // A clean run, or any replay, must leave no crashers folder; a failing replay must still
        // name "seed 1 of fault".
        if (!fails || mode == u"replay") {
            QVERIFY2(!crashers.exists(), qPrintable(errors));
            if (fails)
                QVERIFY2(errors.contains(QRegularExpression(QStringLiteral("fuzz: crash \\(.+\\) on input seed 1 of fault\n"))),
                         qPrintable(errors));
            return;
        }
        // The driver's message must name the kept path, which must be the one file in
        // crashers/fault, named crash- plus 16 hex digits and holding exactly the input bytes.
        const QRegularExpressionMatch said =
            QRegularExpression(QStringLiteral("fuzz: crash \\(.+\\), input kept as (\\S+)\n")).match(errors);
        QVERIFY2(said.hasMatch(), qPrintable(errors));
        const QStringList kept = crashers.entryList(QDir::Files);
        QCOMPARE(kept.size(), 1);
        QVERIFY2(kept[0].contains(QRegularExpression(QStringLiteral("^crash-[0-9a-f]{16}$"))), qPrintable(kept[0]));
        QCOMPARE(said.captured(1), crashers.filePath(kept[0]));
        QFile file(crashers.filePath(kept[0]));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), input);
    }

    // A worst input that takes longer than its budget fails the growth check, though its time
    // doesn't grow at all; so does the largest seed over and over when it takes longer than the
    // target's aim, and a case without a budget.
    void growthFails_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QString>("line");
        QTest::newRow("a worst input over its budget")
            << QByteArray() << "budget: fault, slow: 4 B .* ms \\(budget: at most .* ms\\)  FAILED\n";
        QTest::newRow("the largest seed over and over, over the target's aim")
            << QByteArray("slow") << "budget: fault, largest seed over and over: 65536 B .* ms \\(budget: at most .* ms\\)  FAILED\n";
        QTest::newRow("a case without a budget") << QByteArray() << "budget: fault, unbudgeted: none  FAILED\n";
    }

    // Growth mode measures the fault target's cases against their budgets; only the "slow" row
    // writes a seed, so the others run with none.
    void growthFails()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QString, line);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        if (!seed.isEmpty()) {
            QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("seeds/fault"))));
            QFile file(folder.filePath(QStringLiteral("seeds/fault/seed")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(seed);
        }
        QProcess driver;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BEAMUP_FUZZ_DIR"), folder.path());
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        driver.setProcessEnvironment(env);
        driver.start(QStringLiteral(BEAMUP_FUZZ_PROGRAM), {QStringLiteral("growth"), QStringLiteral("fault")});
        // Growth runs get twice the run mode's time limit.
        QVERIFY(driver.waitForFinished(120'000));
        const QString errors = QString::fromUtf8(driver.readAllStandardError());
        QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
        QVERIFY2(driver.exitCode() != 0, qPrintable(errors));
        // Every row also expects the slow case's growth ratio printed against an aim of x30.
        QVERIFY2(errors.contains(QRegularExpression(QStringLiteral("growth: fault, slow: .*: x[0-9.]+ \\(aim: at most x30\\)\n"))),
                 qPrintable(errors));
        QVERIFY2(errors.contains(QRegularExpression(line)), qPrintable(errors));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestFuzzDriver)
#include "test_fuzz_driver.moc"
