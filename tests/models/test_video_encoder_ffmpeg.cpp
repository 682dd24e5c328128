/*
 * Runs the software encoder's arguments through an installed ffmpeg, encoding one second of
 * generated 1280x720 test video into the null muxer. The test fails when ffmpeg is missing,
 * doesn't finish in time, or exits abnormally or with a nonzero code.
 */
#include "models/video_encoder.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace beamup;

// The software encoder's arguments, as the broadcast uses them, run through the real FFmpeg.
class TestVideoEncoderFfmpeg : public QObject {
    Q_OBJECT

private slots:
    void softwareEncoderRuns_data()
    {
        QTest::addColumn<int>("kbps");
        QTest::addColumn<int>("fps");
        QTest::newRow("720p 6000/30") << 6000 << 30;
        QTest::newRow("720p 9000/60") << 9000 << 60;
    }
    void softwareEncoderRuns()
    {
        QFETCH(int, kbps);
        QFETCH(int, fps);
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        // A missing ffmpeg fails the test instead of skipping it.
        QVERIFY2(!ffmpeg.isEmpty(), "ffmpeg is not installed");
        // Takes the last candidate and confirms it is libx264 before using its arguments.
        const VideoEncoder &software = VideoEncoder::candidates().back();
        QCOMPARE(software.ffmpegName, QStringLiteral("libx264"));

        QStringList arguments{"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                              QStringLiteral("testsrc2=size=1280x720:rate=%1").arg(fps), "-t", "1"};
        arguments << software.args(kbps, fps) << "-f" << "null" << "-";
        QProcess process;
        process.start(ffmpeg, arguments);
        // Allows up to 60 seconds; on failure, ffmpeg's stderr becomes the failure message.
        QVERIFY(process.waitForFinished(60'000));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 process.readAllStandardError().constData());
    }
};

QTEST_GUILESS_MAIN(TestVideoEncoderFfmpeg)
#include "test_video_encoder_ffmpeg.moc"
