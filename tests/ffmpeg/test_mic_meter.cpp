/*
 * Tests MicMeter, which runs one FFmpeg per microphone, passes each decibel reading to a listener,
 * and tells the listener of none when that process ends. Most tests point the locator at a script
 * that swaps the microphone input for a real-time lavfi source, so known signals give known
 * levels; one uses a real sound server and real FFmpeg. The text-to-dB and dB-to-level conversions
 * are checked by table. The other tests follow the process's life: the pid file it leaves, a "q"
 * to quit, a kill after 2 s of the fake clock, and a quiet end when the meter is destroyed.
 */
#include "services/ffmpeg/mic_meter.h"

#include "core/log.h"
#include "fake_clock.h"
#include "fake_ffmpeg.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "pulse_sound_server.h"
#include "test_folders.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

// What a listener was told, in order; none is kept as NaN.
struct Heard {
    QList<double> values;

    MicMeter::Listener listener()
    {
        // Captures this, so everything the meter reports lands in this Heard's list in arrival
        // order.
        return [this](std::optional<double> dB) { values << dB.value_or(qQNaN()); };
    }
    [[nodiscard]] int levels() const
    {
        return int(std::count_if(values.begin(), values.end(), [](double v) { return !qIsNaN(v); }));
    }
    [[nodiscard]] int nones() const { return int(values.size()) - levels(); }
};

// A sound-server microphone whose source the test FFmpeg opens as the lavfi source of that name.
CaptureDevice lavfiMic(const QString &source)
{
    // The name takes the text before the first '=', so "sine=frequency=440:sample_rate=44100"
    // gives "Mic sine", which the tests look for in the log.
    return CaptureDevice{.name = "Mic " + source.section('=', 0, 0), .altName = "pulse:" + source, .kind = DeviceKind::audio};
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

} // namespace

class TestMicMeter : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _lavfi;

    // A process that has ended can stay a child of the meter, so only those not in NotRunning are
    // counted.
    static int liveProcesses(const MicMeter &meter)
    {
        int running = 0;
        for (const QProcess *process : meter.findChildren<QProcess *>())
            running += process->state() != QProcess::NotRunning;
        return running;
    }

private slots:
    // Runs once; the script drops every argument up to and including "-i" and its value, keeps the
    // rest, and paces the lavfi source with -re so readings arrive as from a live microphone.
    void initTestCase()
    {
        // FFmpeg as the meter starts it, except that the microphone input ("-i" and the device,
        // with the options before it) becomes the lavfi source the device names, in real time.
        _lavfi = test::writeFakeFfmpeg(_dir.path(), R"(while [ $# -gt 0 ]; do
  if [ "$1" = "-i" ]; then source=$2; shift 2; break; fi
  shift
done
exec ffmpeg -hide_banner -loglevel error -nostats -re -f lavfi -i "$source" "$@")", "lavfi-ffmpeg");
    }
    void init()
    {
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
        FfmpegLocator::useForTests(_lavfi);
    }
    // Tests that swap in another FFmpeg would otherwise leave it for the next test.
    void cleanup() { FfmpegLocator::resetForTests(); }

    void parseDb_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<double>>("dB");
        QTest::newRow("level") << "-23.5" << std::optional(-23.5);
        QTest::newRow("with blanks") << " -21.070023 \r" << std::optional(-21.070023);
        QTest::newRow("loud") << "3" << std::optional(3.0);
        // The negative infinity and both spellings of "nan" become the -100 silence floor, while
        // "inf", "NaN" in capitals, words and empty text give no level at all.
        QTest::newRow("-inf is silence") << "-inf" << std::optional(-100.0);
        QTest::newRow("-nan is silence") << "-nan" << std::optional(-100.0);
        QTest::newRow("nan is silence") << "nan" << std::optional(-100.0);
        QTest::newRow("inf is no level") << "inf" << std::optional<double>();
        QTest::newRow("NaN is no level") << "NaN" << std::optional<double>();
        QTest::newRow("words") << "abc" << std::optional<double>();
        QTest::newRow("empty") << "" << std::optional<double>();
    }
    void parseDb()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<double>, dB);
        QCOMPARE(MicMeter::parseDb(text), dB);
    }

    void levelFromDb_data()
    {
        QTest::addColumn<double>("dB");
        QTest::addColumn<double>("level");
        QTest::newRow("above full scale") << 10.0 << 1.0;
        QTest::newRow("full scale") << 0.0 << 1.0;
        // Levels match a straight line from -60 dB (0) to 0 dB (1), clamped at both ends: -30
        // gives 30/60 = 0.5, and -23.5 gives 36.5/60 = 0.6083.
        QTest::newRow("half") << -30.0 << 0.5;
        QTest::newRow("speech") << -23.5 << 0.6083;
        QTest::newRow("floor") << -60.0 << 0.0;
        QTest::newRow("below floor") << -75.0 << 0.0;
        QTest::newRow("silence") << -100.0 << 0.0;
    }
    void levelFromDb()
    {
        QFETCH(double, dB);
        QFETCH(double, level);
        QVERIFY2(std::abs(MicMeter::levelFromDb(dB) - level) < 1e-4, qPrintable(QString::number(MicMeter::levelFromDb(dB))));
    }

    // Real FFmpeg measures a known signal; "q" (or switching the meter off) ends it at once.
    void metersKnownLevels_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<double>("dB");
        QTest::addColumn<double>("level");
        QTest::addColumn<bool>("offWithNone");
        // A 440 Hz sine reads -21.07 dB, so its level is (60 - 21.07) / 60 = 0.649.
        QTest::newRow("sine, stopped") << "sine=frequency=440:sample_rate=44100" << -21.07 << 0.649 << false;
        QTest::newRow("sine, switched off") << "sine=frequency=440:sample_rate=44100" << -21.07 << 0.649 << true;
        QTest::newRow("silence") << "anullsrc=sample_rate=44100" << -100.0 << 0.0 << false;
    }
    void metersKnownLevels()
    {
        QFETCH(QString, source);
        QFETCH(double, dB);
        QFETCH(double, level);
        QFETCH(bool, offWithNone);
        test::TestFolders folders;
        test::FakeClock clock;
        MicMeter meter(clock);
        Heard heard;

        QCoro::waitFor(meter.listen(lavfiMic(source), heard.listener()));
        QCOMPARE(liveProcesses(meter), 1);
        const qint64 pid = meter.findChildren<QProcess *>().first()->processId();
        // The pid file holds the running child's pid as decimal text.
        QCOMPARE(readFile(MicMeter::pidFile()), QByteArray::number(pid));
        QVERIFY(Log::dump().contains("[meter] listening to " + lavfiMic(source).name));

        QTRY_VERIFY_WITH_TIMEOUT(heard.levels() >= 3, 5000);
        // A NaN here would fail the 0.1 dB check, so this also proves no none was reported before
        // the meter is stopped.
        for (double value : heard.values) {
            QVERIFY2(std::abs(value - dB) < 0.1, qPrintable(QString::number(value)));
            QVERIFY(std::abs(MicMeter::levelFromDb(value) - level) < 0.005);
        }

        // The clock never moves: only a process that quits on "q" lets this finish.
        const qint64 logStart = Log::total();
        // Listening to no device switches the meter off, ending its process the same way stop
        // does.
        if (offWithNone)
            QCoro::waitFor(meter.listen(std::nullopt, heard.listener()));
        else
            QCoro::waitFor(meter.stop());
        QCOMPARE(liveProcesses(meter), 0);
        QVERIFY(qIsNaN(heard.values.last()));
        QCOMPARE(heard.nones(), 1);
        // The pid file may be removed only after stop returns, hence the retry.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(MicMeter::pidFile()), 2000);
        // An empty log since stop means the ending logged nothing at all.
        QCOMPARE(test::logSince(logStart), QString());
    }

    // The microphone as the sound server gives it, opened as the meter opens it on this system.
    void metersSoundServerMicrophone()
    {
        test::TestFolders folders;
        test::PulseSoundServer pulse;
        QVERIFY(pulse.start());
        FfmpegLocator::useForTests("ffmpeg");
        test::FakeClock clock;
        MicMeter meter(clock);
        Heard heard;
        const CaptureDevice tone{.name = "Sine source at 440 Hz", .altName = "pulse:tone", .kind = DeviceKind::audio};
        QCoro::waitFor(meter.listen(tone, heard.listener()));
        QTRY_VERIFY_WITH_TIMEOUT(heard.levels() >= 3, 5000);
        const double last = heard.values.last();
        // The sound server's tone source is expected at about -9 dB, within half a decibel.
        QVERIFY2(std::abs(last + 9.0) < 0.5, qPrintable(QString::number(last)));
        QCoro::waitFor(meter.stop());
        QVERIFY(qIsNaN(heard.values.last()));
    }

    void endsByItself()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        MicMeter meter(clock);
        Heard heard;
        // With duration=1 the lavfi source ends after one second, so FFmpeg exits with no request
        // from the meter.
        QCoro::waitFor(meter.listen(lavfiMic("sine=frequency=440:duration=1"), heard.listener()));
        QVERIFY(QFile::exists(MicMeter::pidFile()));

        QTRY_VERIFY_WITH_TIMEOUT(heard.nones() == 1, 5000);
        QVERIFY(heard.levels() >= 5);
        // The exit code, 0 here, is written into the warning.
        QVERIFY(Log::dump().contains("WARN  [meter] meter ended by itself (0)"));
        QVERIFY(!QFile::exists(MicMeter::pidFile()));
        QCOMPARE(liveProcesses(meter), 0);
    }

    // A meter that goes while it listens (with the application) takes its FFmpeg with it at once
    // and quietly: the program is gone, no complaint reaches standard error, the pid file goes.
    void goneWhileListening()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        auto meter = std::make_unique<MicMeter>(clock);
        Heard heard;
        QCoro::waitFor(meter->listen(lavfiMic("sine=frequency=440"), heard.listener()));
        QTRY_VERIFY_WITH_TIMEOUT(heard.levels() >= 1, 5000);
        const qint64 pid = meter->findChildren<QProcess *>().first()->processId();

        // Any QProcess warning, such as one about destroying a running process, fails the test.
        QTest::failOnWarning(QRegularExpression("QProcess"));
        meter.reset();
        // The process must no longer exist in /proc as soon as the meter is gone.
        QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
        QVERIFY(!QFile::exists(MicMeter::pidFile()));
    }

    // The same microphone again keeps its process and only changes who hears it; another
    // microphone ends the old process (the listener hears none) before the new one starts.
    void listenAgain()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        MicMeter meter(clock);
        Heard first;
        Heard second;
        QCoro::waitFor(meter.listen(lavfiMic("sine=frequency=440"), first.listener()));
        const QProcess *process = meter.findChildren<QProcess *>().first();
        QTRY_VERIFY_WITH_TIMEOUT(first.levels() >= 1, 5000);

        QCoro::waitFor(meter.listen(lavfiMic("sine=frequency=440"), second.listener()));
        const int heardBefore = int(first.values.size());
        QTRY_VERIFY_WITH_TIMEOUT(second.levels() >= 2, 5000);
        // The same QProcess object is still the only child, so no new process was started.
        QCOMPARE(meter.findChildren<QProcess *>(), (QList<QProcess *>{const_cast<QProcess *>(process)}));
        // Once the second listener takes over, the first hears nothing more.
        QCOMPARE(first.values.size(), heardBefore);

        QCoro::waitFor(meter.listen(lavfiMic("anullsrc"), second.listener()));
        QTRY_VERIFY_WITH_TIMEOUT(second.values.last() == -100.0, 5000);
        // Index of the single none: readings before it come from the sine, readings after it from
        // the silent source.
        const qsizetype none = std::find_if(second.values.begin(), second.values.end(), [](double v) { return qIsNaN(v); }) - second.values.begin();
        QCOMPARE(second.nones(), 1);
        for (qsizetype i = 0; i < second.values.size(); ++i) {
            if (i < none)
                QVERIFY(std::abs(second.values[i] + 21.07) < 0.1);
            if (i > none)
                QCOMPARE(second.values[i], -100.0);
        }
        QCOMPARE(liveProcesses(meter), 1);
        QCoro::waitFor(meter.stop());
    }

    void switchOffWhenIdle()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        MicMeter meter(clock);
        Heard heard;
        // Switching off a meter that never listened, then stopping it, tells the listener nothing,
        // not even a none.
        QCoro::waitFor(meter.listen(std::nullopt, heard.listener()));
        QCoro::waitFor(meter.stop());
        QCOMPARE(heard.values, QList<double>());
    }

    // A meter that ignores "q" is killed after 2 s. When another meter has started meanwhile,
    // the old one's end leaves the new one's pid file and level alone.
    void killsWhatIgnoresQuit_data()
    {
        QTest::addColumn<bool>("newerStarts");
        QTest::newRow("alone") << false;
        QTest::newRow("another meter starts meanwhile") << true;
    }
    void killsWhatIgnoresQuit()
    {
        QFETCH(bool, newerStarts);
        test::TestFolders folders;
        test::FakeClock clock;
        // This FFmpeg only sleeps, so it never reacts to "q" and must be killed.
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(_dir.path(), "exec sleep 30", "deaf-ffmpeg"));
        MicMeter meter(clock);
        Heard heard;
        QCoro::waitFor(meter.listen(lavfiMic("deaf"), heard.listener()));
        QPointer<QProcess> deaf = meter.findChildren<QProcess *>().first();

        // The stop is kept as a pending task so the test can move the clock while it waits.
        QCoro::Task<> stopping = meter.stop();
        // A real 300 ms pass; the process still runs, since the kill waits on the fake clock
        // alone.
        QTest::qWait(300);
        QCOMPARE(deaf->state(), QProcess::Running);

        QByteArray newerPid;
        if (newerStarts) {
            FfmpegLocator::useForTests(_lavfi);
            QCoro::waitFor(meter.listen(lavfiMic("sine=frequency=440"), heard.listener()));
            // The deaf process is still stopping, so two children run at once and the pid file now
            // names the newer one.
            QCOMPARE(liveProcesses(meter), 2);
            newerPid = readFile(MicMeter::pidFile());
            QVERIFY(newerPid != QByteArray::number(deaf->processId()));
        }

        // 1900 ms is short of the 2 s grace, so stop is still pending; the next 100 ms reaches it.
        clock.advance(1900ms);
        QVERIFY(!stopping.isReady());
        QCOMPARE(deaf->state(), QProcess::Running);
        clock.advance(100ms);
        QTRY_VERIFY_WITH_TIMEOUT(stopping.isReady(), 5000);
        // The QPointer turns null if the meter deletes the killed process, which counts as ended
        // too.
        QTRY_VERIFY_WITH_TIMEOUT(!deaf || deaf->state() == QProcess::NotRunning, 5000);

        if (newerStarts) {
            QTRY_VERIFY_WITH_TIMEOUT(heard.levels() >= 2, 5000);
            // The old process's end reports no none to the listener now shared with the newer
            // meter.
            QCOMPARE(heard.nones(), 0);
            QCOMPARE(readFile(MicMeter::pidFile()), newerPid);
            QCoro::waitFor(meter.stop());
        } else {
            // Alone, the deaf process never gave a level, so its end is the only thing heard.
            QCOMPARE(heard.values.size(), 1);
            QVERIFY(qIsNaN(heard.values.first()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(MicMeter::pidFile()), 2000);
    }

    void couldNotStart()
    {
        test::TestFolders folders;
        test::FakeClock clock;
        // No file exists at this path, so the process cannot start.
        FfmpegLocator::useForTests(_dir.filePath("missing/ffmpeg"));
        MicMeter meter(clock);
        Heard heard;
        QCoro::waitFor(meter.listen(lavfiMic("anullsrc"), heard.listener()));
        QVERIFY(Log::dump().contains("WARN  [meter] could not start: "));
        // A failed start tells the listener nothing and leaves no pid file.
        QCOMPARE(heard.values, QList<double>());
        QVERIFY(!QFile::exists(MicMeter::pidFile()));
    }
};

QTEST_GUILESS_MAIN(TestMicMeter)
#include "test_mic_meter.moc"
