#include "services/ffmpeg/encoder_probe.h"
#include "services/ffmpeg/ffmpeg_locator.h"

#include "core/log.h"
#include "fake_clock.h"
#include "fake_ffmpeg.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace beamup;
using namespace std::chrono_literals;

class TestEncoderProbe : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;

    // A fake FFmpeg that notes each encoder it is asked for (the argument after "-c:v"), then runs `then`.
    void useScript(const QString &then)
    {
        QFile::remove(_dir.filePath("runs"));
        FfmpegLocator::useForTests(test::writeFakeFfmpeg(
            _dir.path(), QString("enc=$(echo \"$*\" | sed 's/.*-c:v \\([^ ]*\\).*/\\1/'); echo $enc >> '%1/runs'; %2")
                             .arg(_dir.path(), then)));
    }
    QStringList runs() const
    {
        QFile f(_dir.filePath("runs"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void init()
    {
        Log::resetForTests([] { return std::chrono::system_clock::now(); }, true);
        EncoderProbe::resetForTests();
    }
    void cleanup() { FfmpegLocator::resetForTests(); }

    // On this machine's real FFmpeg only the software encoder works.
    void realFfmpegChoosesLibx264()
    {
        FfmpegLocator::useForTests("ffmpeg");
        const qint64 logStart = Log::total();
        const VideoEncoder chosen = QCoro::waitFor(EncoderProbe::best());
        QCOMPARE(chosen.ffmpegName, "libx264");
        const QString log = test::logSince(logStart);
        for (const char *name : {"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf"})
            QVERIFY2(log.contains(QString("DEBUG [encoder] %1 unavailable").arg(name)), qPrintable(log));
        QVERIFY(log.contains("INFO  [encoder] selected libx264"));
    }

    void choice_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("tried");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("first passes") << "exit 0" << "h264_nvenc" << QStringList{"h264_nvenc"}
                                      << "INFO  [encoder] selected h264_nvenc";
        QTest::newRow("a crash is no pass") << "[ $enc = h264_amf ] && exit 0; kill -SEGV $$" << "h264_amf"
                                            << QStringList{"h264_nvenc", "h264_qsv", "h264_amf"}
                                            << "INFO  [encoder] selected h264_amf";
        QTest::newRow("nothing passes") << "exit 1" << "libx264"
                                        << QStringList{"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf", "libx264"}
                                        << "WARN  [encoder] no encoder passed probing; defaulting to libx264";
    }
    void choice()
    {
        QFETCH(QString, then);
        QFETCH(QString, chosen);
        QFETCH(QStringList, tried);
        QFETCH(QString, logLine);
        useScript(then);
        const qint64 logStart = Log::total();
        QCOMPARE(QCoro::waitFor(EncoderProbe::best()).ffmpegName, chosen);
        QCOMPARE(runs(), tried);
        QVERIFY2(test::logSince(logStart).contains(logLine), qPrintable(test::logSince(logStart)));
        // Kept for the run: later calls, however many, give the same whole encoder and test nothing.
        const auto candidate = std::ranges::find(VideoEncoder::candidates(), chosen, &VideoEncoder::ffmpegName);
        for (int call = 2; call <= 4; ++call)
            QCOMPARE(QCoro::waitFor(EncoderProbe::best()), *candidate);
        QCOMPARE(runs(), tried);
    }

    // A test that hangs is given up after 12 s and the next candidate tried.
    void hangingCandidateIsSkipped()
    {
        useScript(QString("[ $enc = h264_nvenc ] && { touch '%1/hanging'; exec sleep 60; }; exit 0").arg(_dir.path()));
        QFile::remove(_dir.filePath("hanging"));
        test::FakeClock clock;
        std::optional<VideoEncoder> chosen;
        auto job = [](auto &out, Clock &c) -> QCoro::Task<> { out = co_await EncoderProbe::best(c); }(chosen, clock);
        QTRY_VERIFY(QFile::exists(_dir.filePath("hanging")));
        clock.advance(11s);
        QVERIFY(!chosen);
        clock.advance(1s);
        QTRY_VERIFY(chosen.has_value());
        QCOMPARE(chosen->ffmpegName, "h264_qsv");
    }
};

QTEST_GUILESS_MAIN(TestEncoderProbe)
#include "test_encoder_probe.moc"
