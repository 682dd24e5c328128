// scripts/sanitizer-reports fails a sanitizer run on every error report, of any sanitizer and any
// kind, a child process's included, and on a direct leak that no known leak names; known leaks
// pass, indirect leaks are counted.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reports as the sanitizers write them, cut short.
const QByteArray kHeapOverflow = R"(=================================================================
==test_relay_api==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000015 at pc 0x55dd4114c553 bp 0x7ffc77987100 sp 0x7ffc779870f8
READ of size 1 at 0x602000000015 thread T0
    #0 0x55dd4114c552 in beamup::proto::Reader::bytes() /src/app/services/platforms/proto_coding.cpp:40
    #1 0x7febc5845249 in __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58

SUMMARY: AddressSanitizer: heap-buffer-overflow /src/app/services/platforms/proto_coding.cpp:40 in beamup::proto::Reader::bytes()
Shadow bytes around the buggy address:
==test_relay_api==4242==ABORTING
)";
// A UBSan runtime error as written to its log: a "file:line:col: runtime error:" line and a stack,
// with no ==name==pid== header and no SUMMARY line. The overflow row expects that line printed
// under the program's name.
const QByteArray kOverflow = R"(src/app/services/relay/relay_api.cpp:120:31: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented in type 'int'
    #0 0x5559333872e3 in beamup::HttpRelayApi::parseStates(beamup::HttpReply const&) src/app/services/relay/relay_api.cpp:120
    #1 0x7f7fbc443249 in __libc_start_call_main ../sysdeps/nptl/libc_start_call_main.h:58

)";
// Carries a "note: pointer points here" line and a byte dump between the error line and its stack.
// The misaligned-load row expects the note printed along with the error line.
const QByteArray kMisaligned = R"(src/app/services/bonding/srtla_packet.cpp:58:12: runtime error: load of misaligned address 0x602000000011 for type 'const quint32', which requires 4 byte alignment
0x602000000011: note: pointer points here
 00 00 00  80 03 00 00 00 00 00 00  00 00 00
              ^ 
    #0 0x56055bcc841f in beamup::SrtlaPacket::lossList(QByteArrayView) src/app/services/bonding/srtla_packet.cpp:58
)";
// UBSan's own ERROR header for a signal, in the ==name==pid== form rather than as a runtime error
// line; its row names the log ubsan.Beamup.77.
const QByteArray kDeadlySignal = R"(==Beamup==77==ERROR: UndefinedBehaviorSanitizer: SEGV on unknown address 0x000000000000 (pc 0x55dd4114c552 bp 0x7ffc77987100 sp 0x7ffc779870f8 T77)
==Beamup==77==The signal is caused by a READ memory access.
    #0 0x55dd4114c552 in main src/host/main.cpp:90

UndefinedBehaviorSanitizer can not provide additional info.
SUMMARY: UndefinedBehaviorSanitizer: SEGV src/host/main.cpp:90 in main
==Beamup==77==ABORTING
)";
// Leak rows put this header before their leak blocks. The known-leak and indirect-leak rows still
// expect exit 0, so this ERROR line alone must not fail a run.
const QByteArray kLeakHeader = R"(
=================================================================
==test_overlay_live==512==ERROR: LeakSanitizer: detected memory leaks

)";
// Its frames reach a project function that no entry in the Checkout's known-leak list names.
const QByteArray kDirectLeak = R"(Direct leak of 64 byte(s) in 1 object(s) allocated from:
    #0 0x7f1cd16b8b67 in operator new[](unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:102
    #1 0x55d4a1b2c3d4 in beamup::OverlayRenderer::paint() src/app/services/overlay/overlay_renderer.cpp:75

)";
// Its frame names FcConfigSubstituteWithPat, the symbol the Checkout's list gives under the name
// fontconfig, so its row expects "known leak fontconfig: 1".
const QByteArray kLibraryLeak = R"(Direct leak of 32 byte(s) in 1 object(s) allocated from:
    #0 0x7f1cd16b8b67 in operator new(unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:99
    #1 0x7f1cd0a1b2c3 in FcConfigSubstituteWithPat (/lib/x86_64-linux-gnu/libfontconfig.so.1+0x1b2c3)

)";
// Its row appends this block twice to get the printed count of 2.
const QByteArray kIndirectLeak = R"(Indirect leak of 16 byte(s) in 1 object(s) allocated from:
    #0 0x7f1cd16b8b67 in operator new(unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:99
    #1 0x7f1cd0a1b2c3 in QQuickImage::updatePaintNode (/lib/x86_64-linux-gnu/libQt6Quick.so.6+0x1b2c3)

)";

// A checkout of the script's own: the script and a list of known leaks that names one.
struct Checkout {
    // Each entry in the known-leak list is "name: symbol", and lines starting with # are comments.
    // If the file cannot be opened, nothing is written.
    Checkout()
    {
        // Makes the scripts folder first, because QFile::open does not create missing folders.
        QDir().mkpath(folder.filePath(QStringLiteral("scripts")));
        QFile known(folder.filePath(QStringLiteral("scripts/sanitizer-known-leaks")));
        if (known.open(QIODevice::WriteOnly))
            known.write("# Fontconfig's own cache.\nfontconfig: FcConfigSubstituteWithPat\n");
    }

    // QTemporaryDir deletes the folder and the list when the Checkout is destroyed, so each row
    // runs against a fresh one.
    QTemporaryDir folder;
};

// The script's verdict. exitCode stays -1 when the script does not finish normally; that matches
// neither expected code, so a hang or crash fails the row.
struct Sorted {
    int exitCode = -1;
    QString output;
};

// Runs the script found under BEAMUP_SOURCE_DIR with three arguments: the reports folder, the
// checkout folder and the current directory.
Sorted sort(const QString &reports, const QString &checkout)
{
    QProcess script;
    script.start(qEnvironmentVariable("BEAMUP_SOURCE_DIR") + QStringLiteral("/scripts/sanitizer-reports"),
                 {reports, checkout, QDir::currentPath()});
    // Waits up to 60 seconds. A timeout or a crash returns the default Sorted.
    if (!script.waitForFinished(60'000) || script.exitStatus() != QProcess::NormalExit)
        return {};
    // Joins standard output and standard error, so an expected pattern may match text from either
    // stream.
    return {script.exitCode(), QString::fromUtf8(script.readAllStandardOutput() + script.readAllStandardError())};
}

} // namespace

class TestSanitizerReports : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a log file name in the form sanitizer.program.pid, its contents, whether exit
    // code 1 is expected, and a regular expression the output must contain. The "--- program"
    // header expected in the output is the middle part of the file name.
    void sorts_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("printed");

        QTest::newRow("an AddressSanitizer error") << "asan.test_relay_api.4242" << kHeapOverflow << true
                                                   << "--- test_relay_api\n==test_relay_api==4242==ERROR: AddressSanitizer: heap-buffer-overflow";
        QTest::newRow("UBSan: undefined behaviour") << "ubsan.test_relay_api.4243" << kOverflow << true
                                                    << "--- test_relay_api\nsrc/.*: runtime error: signed integer overflow";
        QTest::newRow("UBSan: a misaligned load, with its note") << "ubsan.test_bonding.8" << kMisaligned << true
                                                                 << "--- test_bonding\n.*runtime error: load of misaligned address.*\n.*note: pointer points here";
        // "(.|\n)*" is used because "." in QRegularExpression does not match a newline by default.
        QTest::newRow("UBSan: two reports, each printed")
            << "ubsan.test_relay_api.4244" << kOverflow + kMisaligned << true << "signed integer overflow(.|\n)*misaligned address";
        QTest::newRow("UBSan's own error: a deadly signal") << "ubsan.Beamup.77" << kDeadlySignal << true
                                                            << "--- Beamup\n==Beamup==77==ERROR: UndefinedBehaviorSanitizer: SEGV";
        QTest::newRow("a direct leak that no known leak names") << "asan.test_overlay_live.512" << kLeakHeader + kDirectLeak << true
                                                                << "--- test_overlay_live: a leak that no known leak names\nDirect leak of 64";
        QTest::newRow("a direct leak a known leak names") << "asan.test_overlay_live.513" << kLeakHeader + kLibraryLeak << false
                                                          << "known leak fontconfig: 1";
        QTest::newRow("indirect leaks only, counted") << "asan.test_overlay_live.514" << kLeakHeader + kIndirectLeak + kIndirectLeak
                                                      << false << "indirect leaks, reached only from leaked blocks: 2";
        // An empty log name writes no file, so the script sees an empty folder and must print zero
        // counts and exit 0.
        QTest::newRow("no reports") << "" << QByteArray() << false << "sanitizer errors: 0; leaks no known leak names: 0";
    }

    void sorts()
    {
        QFETCH(QString, log);
        QFETCH(QByteArray, text);
        QFETCH(bool, fails);
        QFETCH(QString, printed);

        QTemporaryDir reports;
        QVERIFY(reports.isValid());
        // The QFile closes when this block ends, which flushes the log before the script reads it.
        if (!log.isEmpty()) {
            QFile file(reports.filePath(log));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        const Checkout checkout;
        const Sorted sorted = sort(reports.path(), checkout.folder.path());
        // The script's combined output is the failure message, so a failing row shows what the
        // script printed.
        QVERIFY2(sorted.exitCode == (fails ? 1 : 0), qPrintable(sorted.output));
        QVERIFY2(sorted.output.contains(QRegularExpression(printed)), qPrintable(sorted.output));
    }

#if defined(__SANITIZE_ADDRESS__)
    // A test's child process that meets a sanitizer, with the logs where scripts/test puts them.
    void childProcess_data()
    {
        // The fault names are the arguments sanitizer_fault accepts.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("printed");
        QTest::newRow("UBSan") << "overflow"
                               << "--- sanitizer_fault\n\\S*sanitizer_fault.cpp:\\d+:\\d+: runtime error: signed integer overflow";
        QTest::newRow("AddressSanitizer") << "overrun"
                                          << "--- sanitizer_fault\n==sanitizer_fault==\\d+==ERROR: AddressSanitizer: heap-buffer-overflow";
        QTest::newRow("LeakSanitizer") << "leak" << "--- sanitizer_fault: a leak that no known leak names\nDirect leak of 64";
    }

    void childProcess()
    {
        QFETCH(QString, fault);
        QFETCH(QString, printed);

        QTemporaryDir reports;
        QVERIFY(reports.isValid());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With log_exe_name, the log_path prefix becomes files named asan.sanitizer_fault.<pid> in
        // the reports folder. exitcode=0 keeps a leak from changing the child's exit code; that
        // code is never checked, only the script's verdict.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("log_path=%1/asan:log_exe_name=1:abort_on_error=1:exitcode=0:detect_leaks=1")
                                                       .arg(reports.path()));
        // halt_on_error=1 stops the child at its first UBSan report.
        env.insert(QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("log_path=%1/asan:log_exe_name=1:print_stacktrace=1:halt_on_error=1")
                                                        .arg(reports.path()));
        env.insert(QStringLiteral("BEAMUP_UBSAN_LOG_PATH"), reports.filePath(QStringLiteral("ubsan")));
        child.setProcessEnvironment(env);
        // BEAMUP_SANITIZER_FAULT is a path given at build time.
        child.start(QStringLiteral(BEAMUP_SANITIZER_FAULT), {fault});
        QVERIFY(child.waitForFinished(60'000));
        // Nothing on its own error output: the report is in the folder.
        QCOMPARE(child.readAllStandardError(), QByteArray());

        // This uses the real source tree as the checkout, so its known-leak list must not name
        // sanitizer_fault's 64-byte leak for the LeakSanitizer row to pass.
        const Sorted sorted = sort(reports.path(), qEnvironmentVariable("BEAMUP_SOURCE_DIR"));
        QVERIFY2(sorted.exitCode == 1, qPrintable(sorted.output));
        QVERIFY2(sorted.output.contains(QRegularExpression(printed)), qPrintable(sorted.output));
    }
#endif
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The moc include that follows is
// needed because Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSanitizerReports)
#include "test_sanitizer_reports.moc"
