/*
 * Checks the list of video encoder candidates and the FFmpeg arguments each one builds for a
 * bitrate and frame rate. The helper picks a candidate by its FFmpeg name, and the rows compare
 * the joined argument list, so option order matters as well as content.
 */
#include "models/video_encoder.h"

#include <QTest>

using namespace beamup;

namespace {
const VideoEncoder &encoder(const QString &name)
{
    for (const VideoEncoder &candidate : VideoEncoder::candidates()) {
        if (candidate.ffmpegName == name)
            return candidate;
    }
    qFatal("no encoder %s", qPrintable(name));
}
} // namespace

class TestVideoEncoder : public QObject {
    Q_OBJECT

private slots:
    void candidates()
    {
        QStringList texts;
        for (const VideoEncoder &candidate : VideoEncoder::candidates())
            texts << candidate.toString() + (candidate.hardware ? " hw" : " sw");
        // Hardware encoders come first and software last; the FFmpeg test relies on libx264 being
        // the final candidate.
        QCOMPARE(texts, (QStringList{"NVIDIA hardware (h264_nvenc) hw", "Intel Quick Sync (h264_qsv) hw",
                                     "AMD hardware (h264_amf) hw", "Windows hardware (h264_mf) hw",
                                     "Software (libx264) sw"}));
    }

    void args_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<int>("fps");
        QTest::addColumn<QString>("args");
        // Common to every row: bufsize is twice the bitrate, and both -g and -keyint_min are twice
        // the frame rate, e.g. 6000 kbps at 30 fps gives 12000k and 60; only the options between
        // the codec name and -b:v differ per encoder.
        QTest::newRow("qsv 6000/30") << "h264_qsv" << 6000 << 30
                                     << "-c:v h264_qsv -preset veryfast -look_ahead 0 -b:v 6000k -maxrate 6000k "
                                        "-bufsize 12000k -g 60 -keyint_min 60 -pix_fmt:v yuv420p -profile:v high";
        QTest::newRow("nvenc 9000/60") << "h264_nvenc" << 9000 << 60
                                       << "-c:v h264_nvenc -preset p4 -tune ll -rc cbr -b:v 9000k -maxrate 9000k "
                                          "-bufsize 18000k -g 120 -keyint_min 120 -pix_fmt:v yuv420p -profile:v high";
        QTest::newRow("amf 4000/30") << "h264_amf" << 4000 << 30
                                     << "-c:v h264_amf -quality speed -rc cbr -b:v 4000k -maxrate 4000k "
                                        "-bufsize 8000k -g 60 -keyint_min 60 -pix_fmt:v yuv420p -profile:v high";
        QTest::newRow("mf 2000/30") << "h264_mf" << 2000 << 30
                                    << "-c:v h264_mf -rate_control cbr -b:v 2000k -maxrate 2000k "
                                       "-bufsize 4000k -g 60 -keyint_min 60 -pix_fmt:v yuv420p -profile:v high";
        QTest::newRow("software 8000/60") << "libx264" << 8000 << 60
                                          << "-c:v libx264 -preset veryfast -tune zerolatency -b:v 8000k -maxrate 8000k "
                                             "-bufsize 16000k -g 120 -keyint_min 120 -pix_fmt:v yuv420p -profile:v high";
    }
    void args()
    {
        QFETCH(QString, name);
        QFETCH(int, kbps);
        QFETCH(int, fps);
        QTEST(encoder(name).args(kbps, fps).join(QLatin1Char(' ')), "args");
    }

    // An encoder outside the table gets the software encoder's tuning.
    void unknownNameTunedAsSoftware()
    {
        // Only ffmpegName and label are set; the other fields keep their defaults.
        const VideoEncoder other{.ffmpegName = "h264_vaapi", .label = "Other"};
        // Positions 2 to 5 hold the tuning options, the same ones as in the libx264 row.
        QCOMPARE(other.args(3000, 25).mid(2, 4), (QStringList{"-preset", "veryfast", "-tune", "zerolatency"}));
        // Index 13 is the value after -g: 25 fps × 2 = 50.
        QCOMPARE(other.args(3000, 25).at(13), QStringLiteral("50"));
    }
};

QTEST_GUILESS_MAIN(TestVideoEncoder)
#include "test_video_encoder.moc"
