/*
 * Lists the H.264 encoders to try, the four hardware ones first and the software libx264 last. It
 * turns one of them into ffmpeg output options for a given bitrate and frame rate. args combines
 * the per-encoder tuning flags with shared bitrate, keyframe, pixel-format and profile options.
 */
#include "models/video_encoder.h"

namespace beamup {

namespace {

QStringList tuning(const QString &ffmpegName)
{
    if (ffmpegName == QLatin1String("h264_nvenc"))
        return {QStringLiteral("-preset"), QStringLiteral("p4"), QStringLiteral("-tune"), QStringLiteral("ll"),
                QStringLiteral("-rc"), QStringLiteral("cbr")};
    if (ffmpegName == QLatin1String("h264_qsv"))
        return {QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-look_ahead"), QStringLiteral("0")};
    if (ffmpegName == QLatin1String("h264_amf"))
        return {QStringLiteral("-quality"), QStringLiteral("speed"), QStringLiteral("-rc"), QStringLiteral("cbr")};
    if (ffmpegName == QLatin1String("h264_mf"))
        return {QStringLiteral("-rate_control"), QStringLiteral("cbr")};
    // Any other name, libx264 included, gets the x264 low-latency settings.
    return {QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-tune"), QStringLiteral("zerolatency")};
}

} // namespace

const QList<VideoEncoder> &VideoEncoder::candidates()
{
    static const QList<VideoEncoder> encoders{
        {QStringLiteral("h264_nvenc"), QStringLiteral("NVIDIA hardware"), true},
        {QStringLiteral("h264_qsv"), QStringLiteral("Intel Quick Sync"), true},
        {QStringLiteral("h264_amf"), QStringLiteral("AMD hardware"), true},
        {QStringLiteral("h264_mf"), QStringLiteral("Windows hardware"), true},
        {QStringLiteral("libx264"), QStringLiteral("Software"), false},
    };
    return encoders;
}

QStringList VideoEncoder::args(int kbps, int fps, const QStringList &streams) const
{
    // Example: 6000 kbps at 30 fps gives -b:v and -maxrate 6000k, -bufsize 12000k, and -g and
    // -keyint_min 60, which is a keyframe every two seconds.
    const QString bitrate = QString::number(kbps) + QLatin1Char('k');
    // qint64 keeps the doubling from overflowing int.
    const QString buffer = QString::number(qint64(kbps) * 2) + QLatin1Char('k');
    const QString keyInterval = QString::number(qint64(fps) * 2);
    QStringList list;
    for (const QString &stream : streams)
        list << QStringLiteral("-c:") + stream << ffmpegName;
    list << tuning(ffmpegName);
    // Equal -b:v and -maxrate hold the rate near constant, and the buffer holds two seconds of
    // data at that rate.
    list << QStringLiteral("-b:v") << bitrate << QStringLiteral("-maxrate") << bitrate << QStringLiteral("-bufsize") << buffer;
    list << QStringLiteral("-g") << keyInterval << QStringLiteral("-keyint_min") << keyInterval;
    // Named for each picture: the process may carry other video streams (the preview's frames),
    // for which these mean nothing or something else.
    for (const QString &stream : streams)
        list << QStringLiteral("-pix_fmt:") + stream << QStringLiteral("yuv420p");
    for (const QString &stream : streams)
        list << QStringLiteral("-profile:") + stream << QStringLiteral("high");
    return list;
}

QString VideoEncoder::toString() const
{
    return label + QStringLiteral(" (") + ffmpegName + QLatin1Char(')');
}

} // namespace beamup
