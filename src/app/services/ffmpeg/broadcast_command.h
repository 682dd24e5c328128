#pragma once

#include "models/capture_device.h"
#include "models/overlay_data.h"
#include "models/stream_target.h"
#include "models/video_encoder.h"
#include "services/ffmpeg/camera_modes.h"
#include "services/ffmpeg/output_sender.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace beamup {

// The graphics of one broadcast run: the wide picture's size and the ticker of each shape.
struct OverlayPlan {
    int width = 1280;
    int height = 720;
    std::optional<TickerLayout> wideTicker;
    std::optional<TickerLayout> tallTicker;

    friend bool operator==(const OverlayPlan &, const OverlayPlan &) = default;
};

// The argument list of the one FFmpeg process that carries a broadcast: it reads the camera and
// the microphone once, encodes a landscape ("wide") picture when a destination wants one and an
// upright 720 × 1280 ("tall") picture when a destination wants that, and its tee output sends
// them to every destination and to the recording. The first of those pictures is also made
// small, at the preview's size and rate, and written raw into a pipe for the preview (`kPreviewFd`)
// by a second output of its own. An RTMP destination gets its stream through a pipe to the send
// queue program, which sends it on (`senders`).
struct BroadcastCommand {
    int bitrateKbps = 0;
    CaptureDevice camera;
    VideoEncoder encoder;
    int fps = 30;
    // The largest height of the wide picture.
    int maxHeight = 1080;
    CaptureDevice mic;
    // The camera's capture mode; none for its default.
    std::optional<CameraMode> mode;
    // Graphics are burned in when present; FFmpeg then runs in the graphics folder.
    std::optional<OverlayPlan> plan;
    // Full path of the recording; none without one.
    std::optional<QString> recordPath;
    // The outputs in destination order, already through `forFfmpeg`.
    QList<StreamTarget> targets;

    // How long an SRT output may block before it fails alone, in microseconds.
    static constexpr int kNetworkTimeoutUs = 5'000'000;
    // The packets an SRT output's queue holds while its destination is slow: some 6 to 8 s of a
    // broadcast (30 to 60 pictures a second and some 43 pieces of sound).
    static constexpr int kNetworkQueuePackets = 600;
    // How often FFmpeg reads each graphics picture. The pictures change at most once a second; two
    // reads a second show a replacement within a second, while decoding the picture for every
    // frame would cost the encoder as much CPU again as the broadcast itself.
    static constexpr int kGraphicsReadsPerSecond = 2;
    // The descriptor the broadcast writes the preview's frames into ("pipe:3"), and how many of
    // them wait there at most for the program to read them.
    static constexpr int kPreviewFd = 3;
    static constexpr int kPreviewQueueFrames = 3;
    // How much later than the picture a network camera's own sound begins, in seconds: a little
    // more than the AAC encoder's 1024 samples at 44.1 kHz.
    static constexpr double kSoundLeadSeconds = 0.025;
    // The last output of the tee list: it writes nothing and never fails, so that the list, and
    // FFmpeg with it, goes on when every other output has failed.
    static inline const QString kKeepAlive = QStringLiteral("[f=null:onfail=ignore]-");
    // The authorities an rtmps:// ingest's certificate is checked against.
    static inline const QString kCaBundle = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");

    [[nodiscard]] QStringList buildArgs() const;
    // The senders of the RTMP destinations, in destination order.
    [[nodiscard]] QList<OutputSender> senders() const;

    // The graph that splits the camera picture into the wide and the tall picture.
    [[nodiscard]] static QString pictureGraph(int fps, bool anyWide, int maxHeight = 1080,
                                              const QString &tallOut = QStringLiteral("tall"),
                                              const QString &wideOut = QStringLiteral("wide"),
                                              const std::optional<QString> &wideScale = std::nullopt);
    // The picture graph with the graphics burned in.
    [[nodiscard]] static QString overlayGraph(const OverlayPlan &plan, int fps, bool anyTall, bool anyWide);
    // The graphics picture `file` (in FFmpeg's working folder) read `readsPerSecond` times a second,
    // as the graph's stream `label`.
    [[nodiscard]] static QString graphicsSource(const QString &file, const QString &label,
                                                int readsPerSecond = kGraphicsReadsPerSecond);
    // Lays the graphics stream `picture` over `input`, the last picture read staying until the
    // next, and adds the ticker.
    [[nodiscard]] static QString burnIn(const QString &input, const QString &picture, const QString &output,
                                        const std::optional<TickerLayout> &ticker);
    // The text filter of the scrolling ticker.
    [[nodiscard]] static QString drawTicker(const TickerLayout &ticker);
    // Escapes what the tee muxer would read as syntax: "\", "'" and "|".
    [[nodiscard]] static QString escapeForTee(const QString &text);
    // A bonded "srtla://" target turned into an SRT output to the local bonding sender; any other
    // target, or any target without a running sender, unchanged.
    [[nodiscard]] static StreamTarget forFfmpeg(const StreamTarget &target, std::optional<int> bondingPort);
    // The bitrate scaled to a network camera's real frame rate, never below 1500.
    [[nodiscard]] static int networkBitrate(int bitrateKbps, std::optional<double> cameraFps, int fps);

    // At least one destination takes the landscape picture.
    [[nodiscard]] bool anyWide() const;
    // At least one destination takes the upright picture.
    [[nodiscard]] bool anyTall() const;
    [[nodiscard]] bool isNetworkCamera() const { return camera.url.has_value(); }
    // A network camera without a sound of its own to use: the sound comes from a silent source.
    [[nodiscard]] bool needsSilence() const;
    // The size of output stream 0, the picture the recording and the preview take.
    [[nodiscard]] std::pair<int, int> pictureSize() const;

private:
    [[nodiscard]] bool _isLocalCamera() const;
    [[nodiscard]] bool _needsSilentInput() const;
    [[nodiscard]] QStringList _cameraInput() const;
    [[nodiscard]] QString _teeSpec() const;
    // The broadcast's pictures: output streams 0 and, with both shapes, 1.
    [[nodiscard]] int _pictures() const;
    [[nodiscard]] static QString _queueOptions();
    // The output of the preview's frames, after the broadcast's.
    [[nodiscard]] static QStringList _previewOutput();
    [[nodiscard]] static QString _targetOptions(const QString &url);
};

} // namespace beamup
