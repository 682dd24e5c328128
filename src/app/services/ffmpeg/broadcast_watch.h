#pragma once

#include "models/stream_target.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace beamup {

// One progress report of the broadcast process: when it arrived, and how far the media had got.
struct ProgressSample {
    std::chrono::milliseconds arrival;
    qint64 mediaUs = 0;
};

// One count of the pictures the broadcast process has sent, and when it arrived.
struct FrameSample {
    std::chrono::milliseconds arrival;
    qint64 frames = 0;
};

// The judgements the broadcast watch makes from what FFmpeg prints.
class BroadcastWatch {
public:
    // The upload is backing up: no progress for a while, or the media advancing at less than 85 %
    // of real time over the last 3 s. Drops the samples older than 3 s from `samples`.
    [[nodiscard]] static bool isBackedUp(QList<ProgressSample> &samples, std::chrono::milliseconds now,
                                         std::optional<std::chrono::milliseconds> spawnedAt);
    // The pictures a second going out over the last 3 s, at most the stream's `fps`: pictures that
    // waited (while the encoder started, or caught up) go out faster, and are no faster stream.
    // None until the samples span a second. Drops the samples older than 3 s from `samples`.
    [[nodiscard]] static std::optional<double> frameRate(QList<FrameSample> &samples, std::chrono::milliseconds now,
                                                         int fps);
    // The encoder can't keep real time: at least 10 s on air and a mean of the last speeds below 0.93.
    [[nodiscard]] static bool isStruggling(const QList<double> &speeds, std::chrono::milliseconds elapsed);
    // Whether the encoder falls behind a network camera, from how far it got through the camera's
    // stream and when (`pace`, oldest first): over the last 6 s, the stream it got through against
    // the time that took, leaving out the spells between two samples in which it got no further
    // (the camera sent nothing, and the encoder waited for it) and the step that ends each, in
    // which the stream missed is made up for at once. True below 0.93, false from there;
    // none while those spells leave less than 5 s to judge by. Drops from `pace` the samples the
    // judgement no longer needs.
    [[nodiscard]] static std::optional<bool> fallsBehindCamera(QList<ProgressSample> &pace);
    // Hides every stream key of `targets` that appears in `line`.
    [[nodiscard]] static QString redactKeys(const QString &line, const QList<StreamTarget> &targets);
    // FFmpeg's echo of a command sent to its standard input.
    [[nodiscard]] static bool isCommandChatter(const QString &line);
    // The tee output that FFmpeg reports as dropped in `line`, if any.
    [[nodiscard]] static std::optional<int> failedTargetIndex(const QString &line);
    // The sentence for the user of a broadcast that ended by itself, from FFmpeg's last lines.
    [[nodiscard]] static QString explain(const QStringList &tail, const std::optional<QString> &cameraName,
                                         bool isNetworkCamera);
    // The sentence names a failure of the network rather than of the camera or a platform.
    [[nodiscard]] static bool isNetworkTrouble(const QString &sentence);
    [[nodiscard]] static bool isObsVirtualCamera(const std::optional<QString> &name);

    static inline const QString kLostConnection = QStringLiteral("Lost the connection. Check your internet and try again.");
};

} // namespace beamup
