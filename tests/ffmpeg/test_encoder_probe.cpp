#include "services/ffmpeg/encoder_probe.h"
#include "services/ffmpeg/ffmpeg_locator.h"
#include "services/store/settings_store.h"

#include "core/log.h"
#include "fake_clock.h"
#include "fake_ffmpeg.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <algorithm>

using namespace beamup;
using namespace std::chrono_literals;

namespace {

QStringList namesOf(const QList<VideoEncoder> &encoders)
{
    QStringList names;
    for (const VideoEncoder &encoder : encoders)
        names << encoder.ffmpegName;
    return names;
}

// The process is gone, or a zombie only waiting to be reaped.
bool ended(const QString &pid)
{
    QFile stat("/proc/" + pid + "/stat");
    return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class TestEncoderProbe : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsStore> _settings;

    // A fake FFmpeg that names the version in the file "version" and notes every call in "calls";
    // a test encode notes its encoder (the argument after "-c:v") in "runs" and then runs `then`.
    void useScript(const QString &then, const QString &version = QStringLiteral("9.9-test"))
    {
        setVersion(version);
        const QString dir = _dir->path();
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(
            dir, QString("echo \"$*\" >> '%1/calls'\n"
                         "case \"$*\" in *-version*) echo \"ffmpeg version $(cat '%1/version') Copyright\"; exit 0;; esac\n"
                         "enc=$(echo \"$*\" | sed 's/.*-c:v \\([^ ]*\\).*/\\1/'); echo $enc >> '%1/runs'\n%2")
                     .arg(dir, then)));
    }
    void setVersion(const QString &version)
    {
        QFile file(_dir->filePath("version"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(version.toUtf8());
    }
    QStringList lines(const char *name) const
    {
        QFile f(_dir->filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QStringList runs() const { return lines("runs"); }
    qsizetype calls() const { return lines("calls").size(); }

    // The settings as a new run of the program finds them.
    void reopenSettings()
    {
        _settings.reset();
        _settings = QCoro::waitFor(SettingsStore::open(_dir->filePath("settings")));
        QVERIFY(_settings);
    }

private slots:
    void init()
    {
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
        _dir = std::make_unique<QTemporaryDir>();
        reopenSettings();
    }
    void cleanup()
    {
        FfmpegLocator::resetForTests();
        _settings.reset();
        _dir.reset();
    }

    // On this machine's real FFmpeg only the software encoder works; Windows's own encoder is
    // never tried here.
    void realFfmpegChoosesLibx264()
    {
        FfmpegLocator::useForTests("ffmpeg");
        const qint64 logStart = Log::total();
        EncoderProbe probe(_settings.get());
        QCOMPARE(QCoro::waitFor(probe.best()).ffmpegName, "libx264");
        const QString log = test::logSince(logStart);
        for (const char *name : {"h264_nvenc", "h264_qsv", "h264_amf"})
            QVERIFY2(log.contains(QString("DEBUG [encoder] %1 unavailable").arg(name)), qPrintable(log));
        QVERIFY(!log.contains("h264_mf"));
        QVERIFY(log.contains("INFO  [encoder] selected libx264"));
        QCOMPARE(_settings->encoderChoice()->ffmpegName, "libx264");
        QVERIFY(!_settings->encoderChoice()->ffmpegVersion.isEmpty());
    }

    void choice_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("logLines");
        QTest::newRow("first passes") << "exit 0" << "h264_nvenc" << QStringList{"INFO  [encoder] selected h264_nvenc"};
        QTest::newRow("a crash is no pass")
            << "[ $enc = h264_amf ] && exit 0; kill -SEGV $$" << "h264_amf"
            << QStringList{"DEBUG [encoder] h264_nvenc unavailable", "DEBUG [encoder] h264_qsv unavailable",
                           "INFO  [encoder] selected h264_amf"};
        QTest::newRow("a later one passing first waits for the earlier ones")
            << "[ $enc = h264_nvenc ] && { sleep 0.3; exit 0; }; exit 0" << "h264_nvenc"
            << QStringList{"INFO  [encoder] selected h264_nvenc"};
        QTest::newRow("nothing passes")
            << "exit 1" << "libx264"
            << QStringList{"DEBUG [encoder] libx264 unavailable",
                           "WARN  [encoder] no encoder passed probing; defaulting to libx264"};
    }
    // Every candidate this platform can have is tested at once; the first in order of preference
    // that passes is chosen, kept for the run and stored with the FFmpeg version.
    void choice()
    {
        QFETCH(QString, then);
        QFETCH(QString, chosen);
        QFETCH(QStringList, logLines);
        useScript(then);
        const qint64 logStart = Log::total();
        EncoderProbe probe(_settings.get());
        QCOMPARE(QCoro::waitFor(probe.best()).ffmpegName, chosen);
        QTRY_COMPARE(sorted(runs()), sorted(namesOf(EncoderProbe::candidates())));
        QVERIFY(!runs().contains("h264_mf"));
        const QString log = test::logSince(logStart);
        for (const QString &line : logLines)
            QVERIFY2(log.contains(line), qPrintable(log));
        QTRY_COMPARE(_settings->encoderChoice(), (EncoderChoice{.ffmpegName = chosen, .ffmpegVersion = "9.9-test"}));

        // Kept for the run: later calls give the same whole encoder and run nothing.
        const qsizetype before = calls();
        const auto candidate = std::ranges::find(VideoEncoder::candidates(), chosen, &VideoEncoder::ffmpegName);
        for (int call = 2; call <= 4; ++call)
            QCOMPARE(QCoro::waitFor(probe.best()), *candidate);
        QCOMPARE(calls(), before);
    }

    void laterRun_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("tested");
        QTest::addColumn<QString>("hardware");
        // The script of the later run lets the software encoder and the one `hardware` encoder pass.
        QTest::newRow("same FFmpeg: the stored choice, untested")
            << "h264_nvenc" << "9.9-test" << "h264_nvenc" << false << "h264_qsv";
        QTest::newRow("FFmpeg changed: tested again") << "h264_nvenc" << "10.0-test" << "h264_qsv" << true << "h264_qsv";
        QTest::newRow("stored encoder not of this platform") << "h264_mf" << "9.9-test" << "h264_qsv" << true << "h264_qsv";
        QTest::newRow("stored encoder unknown") << "h264_future" << "9.9-test" << "h264_qsv" << true << "h264_qsv";
        QTest::newRow("software stored: a hardware encoder works now")
            << "libx264" << "9.9-test" << "h264_qsv" << true << "h264_qsv";
        QTest::newRow("software stored: still no hardware encoder")
            << "libx264" << "9.9-test" << "libx264" << true << "none";
    }
    // A later run of the program takes the encoder an earlier one chose, unless FFmpeg changed.
    void laterRun()
    {
        QFETCH(QString, stored);
        QFETCH(QString, version);
        QFETCH(QString, chosen);
        QFETCH(bool, tested);
        QFETCH(QString, hardware);
        QCoro::waitFor(_settings->setEncoderChoice({.ffmpegName = stored, .ffmpegVersion = "9.9-test"}));
        reopenSettings();
        useScript(QString("case $enc in %1|libx264) exit 0;; esac; exit 1").arg(hardware), version);

        const qint64 logStart = Log::total();
        EncoderProbe probe(_settings.get());
        QSignalSpy decided(&probe, &EncoderProbe::decided);
        probe.begin();
        QTRY_COMPARE(decided.size(), 1);
        QCOMPARE(probe.chosen()->ffmpegName, chosen);
        QCOMPARE(!runs().isEmpty(), tested);
        if (!tested)
            QVERIFY2(test::logSince(logStart).contains(
                         "INFO  [encoder] selected h264_nvenc (chosen earlier for FFmpeg 9.9-test)"),
                     qPrintable(test::logSince(logStart)));
        QTRY_COMPARE(_settings->encoderChoice(), (EncoderChoice{.ffmpegName = chosen, .ffmpegVersion = version}));
    }

    // The software encoder chosen earlier is tested again with the hardware encoders; a go-live
    // that comes meanwhile takes it at once and keeps it for the run, while a hardware encoder that
    // passes is stored and taken, untested, at the next start.
    void goLiveDuringTheNewTests()
    {
        QCoro::waitFor(_settings->setEncoderChoice({.ffmpegName = "libx264", .ffmpegVersion = "9.9-test"}));
        reopenSettings();
        const QString dir = _dir->path();
        useScript(QString("[ $enc = h264_nvenc ] && { touch '%1/testing'; while [ ! -f '%1/go' ]; do sleep 0.05; done; "
                          "exit 0; }; exit 1")
                      .arg(dir));
        const qint64 logStart = Log::total();
        EncoderProbe probe(_settings.get());
        probe.begin();
        QTRY_VERIFY(QFile::exists(_dir->filePath("testing")));
        QCOMPARE(QCoro::waitFor(probe.best()).ffmpegName, "libx264");
        QVERIFY(QFile(_dir->filePath("go")).open(QIODevice::WriteOnly));
        QTRY_COMPARE(_settings->encoderChoice(), (EncoderChoice{.ffmpegName = "h264_nvenc", .ffmpegVersion = "9.9-test"}));
        QCOMPARE(QCoro::waitFor(probe.best()).ffmpegName, "libx264");
        const QString log = test::logSince(logStart);
        for (const char *line : {"INFO  [encoder] libx264 chosen earlier for FFmpeg 9.9-test; testing the hardware encoders again",
                                 "INFO  [encoder] selected libx264 (chosen earlier; the hardware encoders are still being tested)",
                                 "INFO  [encoder] h264_nvenc works; it is used from the next start"})
            QVERIFY2(log.contains(line), qPrintable(log));

        // The next start.
        reopenSettings();
        QFile::remove(_dir->filePath("runs"));
        EncoderProbe next(_settings.get());
        QCOMPARE(QCoro::waitFor(next.best()).ffmpegName, "h264_nvenc");
        QVERIFY(runs().isEmpty());
    }

    // Begun at start-up: a go-live that comes while the tests run waits for that one choice, and
    // once it is made going live runs nothing.
    void madeOnceInTheBackground()
    {
        useScript("sleep 0.3; exit 0");
        EncoderProbe probe(_settings.get());
        probe.begin();
        probe.begin();
        QVERIFY(!probe.chosen());
        std::optional<VideoEncoder> first, second;
        QCoro::connect(probe.best(), &probe, [&](const VideoEncoder &e) { first = e; });
        QCoro::connect(probe.best(), &probe, [&](const VideoEncoder &e) { second = e; });
        QTRY_VERIFY(first && second);
        QCOMPARE(first->ffmpegName, "h264_nvenc");
        QCOMPARE(*second, *first);
        QTRY_COMPARE(runs().size(), EncoderProbe::candidates().size());
        QCOMPARE(sorted(runs()), sorted(namesOf(EncoderProbe::candidates())));

        const qsizetype before = calls();
        QCOMPARE(QCoro::waitFor(probe.best()), *first);
        QCOMPARE(calls(), before);
    }

    // A test that hangs is given up after 12 s; a candidate after it waits for that.
    void hangingCandidateIsSkipped()
    {
        useScript(QString("[ $enc = h264_nvenc ] && { touch '%1/hanging'; exec sleep 60; }; exit 0").arg(_dir->path()));
        test::FakeClock clock;
        EncoderProbe probe(_settings.get(), clock);
        std::optional<VideoEncoder> chosen;
        QCoro::connect(probe.best(), &probe, [&](const VideoEncoder &e) { chosen = e; });
        QTRY_VERIFY(QFile::exists(_dir->filePath("hanging")));
        QTRY_COMPARE(runs().size(), EncoderProbe::candidates().size());
        clock.advance(11s);
        QTest::qWait(100);
        QVERIFY(!chosen);
        clock.advance(1s);
        QTRY_VERIFY(chosen.has_value());
        QCOMPARE(chosen->ffmpegName, "h264_qsv");
    }

    void endsWithTheProbe_data()
    {
        // What the fake FFmpeg never finishes: the version check or the test encodes.
        QTest::addColumn<QString>("hangs");
        QTest::addColumn<bool>("goLiveWaits");
        QTest::newRow("asking the version") << "-version" << false;
        QTest::newRow("testing the encoders") << "-c:v" << false;
        QTest::newRow("testing, a go-live waiting") << "-c:v" << true;
    }
    // A probe that goes while its FFmpeg runs (as when the program ends during start-up) ends
    // its work at once: its FFmpeg is killed, a go-live waiting for it gets the software encoder,
    // and nothing is chosen, logged as chosen or stored.
    void endsWithTheProbe()
    {
        QFETCH(QString, hangs);
        QFETCH(bool, goLiveWaits);
        const QString dir = _dir->path();
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(
            dir, QString("case \"$*\" in *%2*) echo $$ >> '%1/hanging'; exec sleep 60;; esac\n"
                         "case \"$*\" in *-version*) echo 'ffmpeg version 9.9-test Copyright'; exit 0;; esac\n"
                         "exit 1")
                     .arg(dir, hangs)));
        const qint64 logStart = Log::total();
        auto *probe = new EncoderProbe(_settings.get());
        QObject goLive;
        std::optional<VideoEncoder> taken;
        if (goLiveWaits)
            QCoro::connect(probe->best(), &goLive, [&](const VideoEncoder &encoder) { taken = encoder; });
        else
            probe->begin();
        const qsizetype running = hangs == u"-version" ? 1 : EncoderProbe::candidates().size();
        QTRY_COMPARE(lines("hanging").size(), running);

        delete probe;
        // At once: when the program ends, no event loop turns again.
        QCOMPARE(taken.has_value(), goLiveWaits);
        if (goLiveWaits)
            QCOMPARE(taken->ffmpegName, "libx264");
        for (const QString &pid : lines("hanging"))
            QTRY_VERIFY2(ended(pid), qPrintable(pid));
        const QString log = test::logSince(logStart);
        QVERIFY2(!log.contains("selected") && !log.contains("no encoder passed probing"), qPrintable(log));
        QVERIFY(!_settings->encoderChoice());
    }

    // Without FFmpeg every test fails: the software encoder, and nothing kept for a later run.
    void missingFfmpeg()
    {
        FfmpegLocator::useForTests(_dir->filePath("no-ffmpeg-here"));
        const qint64 logStart = Log::total();
        EncoderProbe probe(_settings.get());
        QCOMPARE(QCoro::waitFor(probe.best()).ffmpegName, "libx264");
        QVERIFY(test::logSince(logStart).contains("WARN  [encoder] no encoder passed probing; defaulting to libx264"));
        QVERIFY(!_settings->encoderChoice());
    }
};

QTEST_GUILESS_MAIN(TestEncoderProbe)
#include "test_encoder_probe.moc"
