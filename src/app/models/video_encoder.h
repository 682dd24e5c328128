#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace beamup {

// An H.264 encoder of FFmpeg and the arguments this application runs it with for live streaming:
// constant bitrate, a two-second buffer, a key frame every two seconds, 4:2:0, High profile.
struct VideoEncoder {
    // FFmpeg's name of the encoder, e.g. "h264_nvenc".
    QString ffmpegName{};
    // What the user is told, e.g. "NVIDIA hardware".
    QString label{};
    bool hardware = false;

    // The encoders in probe order; the last one, the software encoder, always works.
    [[nodiscard]] static const QList<VideoEncoder> &candidates();

    // The video encoder's FFmpeg arguments for this bitrate (kbit/s) and frame rate. The encoder is
    // named for the output streams `streams` (FFmpeg stream specifiers); the other arguments are
    // for every video stream, so a stream encoded otherwise gives its own after them.
    [[nodiscard]] QStringList args(int kbps, int fps, const QStringList &streams = {QStringLiteral("v")}) const;
    // "NVIDIA hardware (h264_nvenc)".
    [[nodiscard]] QString toString() const;

    friend bool operator==(const VideoEncoder &, const VideoEncoder &) = default;
};

} // namespace beamup
