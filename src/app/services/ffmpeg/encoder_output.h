#pragma once

#include "models/live_status.h"
#include "models/stream_target.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

namespace beamup {

// One line of the broadcast process's progress report ("key=value" on its standard output), read.
namespace progress {
// How far the media has got, in microseconds.
struct MediaTime {
    qint64 us = 0;
    friend bool operator==(const MediaTime &, const MediaTime &) = default;
};
// The microphone's level, from 0 to 1.
struct MicLevel {
    double level = 0;
    friend bool operator==(const MicLevel &, const MicLevel &) = default;
};
// The pictures the broadcast has sent so far.
struct Frames {
    qint64 count = 0;
    friend bool operator==(const Frames &, const Frames &) = default;
};
// The output's bitrate: kbit/s when FFmpeg gave a number, and its own text unless "N/A".
struct Bitrate {
    std::optional<double> kbps;
    std::optional<QString> text;
    friend bool operator==(const Bitrate &, const Bitrate &) = default;
};
// Media time made per second of real time.
struct Speed {
    double factor = 0;
    friend bool operator==(const Speed &, const Speed &) = default;
};
} // namespace progress

using ProgressReport =
    std::variant<progress::MediaTime, progress::MicLevel, progress::Frames, progress::Bitrate, progress::Speed>;

// A line of the broadcast process's standard error, read.
struct ErrorLine {
    enum class Kind {
        // Nothing but blanks.
        blank,
        // FFmpeg's echo of a command sent to its standard input.
        chatter,
        // Anything else: a warning worth keeping.
        warning,
    };
    Kind kind = Kind::blank;
    // The line with every stream key hidden.
    QString text;
    // The output (a target's position, then the recording) FFmpeg dropped.
    std::optional<int> failedOutput;

    friend bool operator==(const ErrorLine &, const ErrorLine &) = default;
};

// What is known when the broadcast process exits.
struct EncoderExit {
    LivePhase phase = LivePhase::idle;
    // The engine asked the process to quit for a restart, after a dropped upload or not.
    bool restarting = false;
    bool uploadDropped = false;
    // The camera was asked for a mode of its own.
    bool modeAsked = false;
    std::chrono::milliseconds ranFor{0};
    // The process's last warning lines.
    QStringList tail;
    std::optional<QString> cameraName;
    bool networkCamera = false;
    // Every output goes to the relay.
    bool relayed = false;
};

// Why the broadcast process ended, and the sentence for the user where it failed.
struct ExitVerdict {
    enum class Cause {
        // Stopped by the user, or already over.
        stopped,
        // Quit for a restart: the next encoder starts now.
        restart,
        // Quit after its relay upload dropped: the reconnect waits pace the next encoder.
        uploadDropped,
        // The camera refused the mode right at the start: retried at its default.
        modeRefused,
        // The network failed under a relayed broadcast: reconnecting.
        connectionLost,
        // Anything else ends the broadcast.
        failed,
    };
    Cause cause = Cause::stopped;
    QString sentence;

    friend bool operator==(const ExitVerdict &, const ExitVerdict &) = default;
};

// Reads what the broadcast process prints and judges how it ended; no state of its own.
class EncoderOutput {
public:
    // A camera that refuses its mode does so within this time of the start.
    static constexpr std::chrono::milliseconds kModeRefusalWithin{10000};

    // A progress line with one of the keys the engine follows; none for any other line.
    [[nodiscard]] static std::optional<ProgressReport> readProgress(const QString &line);
    // A line of standard error, redacted against the stream keys of `targets`.
    [[nodiscard]] static ErrorLine readError(const QString &raw, const QList<StreamTarget> &targets);
    // A line of the send queue's that tells of an output whose connection goes well: it takes the
    // stream, gets through again or keeps up again. News, not a warning.
    [[nodiscard]] static bool isSenderNews(const QString &line);
    [[nodiscard]] static ExitVerdict classifyExit(const EncoderExit &exit);
};

} // namespace beamup
