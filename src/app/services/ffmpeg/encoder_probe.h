#pragma once

#include "core/clock.h"
#include "models/video_encoder.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace beamup {

class SettingsStore;

// The H.264 encoder broadcasts use: the first candidate this platform can have (hardware encoders
// first, the software encoder last) that passes a tiny test encode. The choice is made once, in
// the background from start-up, with every candidate tested at the same time; it is kept in the
// settings with the FFmpeg version it was made for, so a later run takes it from there and tests
// again only when FFmpeg has changed, or when the software encoder was all it found: a hardware
// encoder that works since then is taken from that start on. A go-live never waits for those
// tests; it takes the software encoder for the run.
class EncoderProbe : public QObject {
    Q_OBJECT

public:
    static inline const QString kTag = QStringLiteral("encoder");

    // Keeps the choice in `settings` (for this run only without them).
    explicit EncoderProbe(SettingsStore *settings, Clock &clock = Clock::system(), QObject *parent = nullptr);

    // Starts making the choice, unless it is made or being made.
    void begin();
    // The chosen encoder; waits while the choice is being made, and starts it when nobody has,
    // but takes the software encoder an earlier run chose rather than wait for the tests again.
    // Never fails: when nothing passes it is the software encoder.
    [[nodiscard]] QCoro::Task<VideoEncoder> best();
    // The choice, once made.
    [[nodiscard]] std::optional<VideoEncoder> chosen() const { return _chosen; }

    // The candidates this platform can have, in order of preference.
    [[nodiscard]] static QList<VideoEncoder> candidates();
    // Whether a five-frame test encode with `encoder` ends well within 12 s; false at once when
    // `owner` goes first.
    [[nodiscard]] static QCoro::Task<bool> _works(VideoEncoder encoder, Clock &clock, QObject *owner);
    // The version FFmpeg names in "-version" ("5.1.8-0+deb12u1"); none when it does not run, or at
    // once when `owner` goes first.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> ffmpegVersion(Clock &clock, QObject *owner);

signals:
    // The choice has been made.
    void decided();

private:
    QCoro::Task<> _choose();
    // The first candidate, in order of preference, whose test passes; the tests run side by side.
    [[nodiscard]] QCoro::Task<VideoEncoder> _probe();
    void _decide(const VideoEncoder &encoder);
    // Makes the encoder chosen earlier this run's choice once a broadcast has asked for one.
    void _takeMeanwhile();

    SettingsStore *_settings;
    Clock &_clock;
    std::optional<VideoEncoder> _chosen;
    // The software encoder an earlier run chose, while the hardware encoders are tested again.
    std::optional<VideoEncoder> _meanwhile;
    // A broadcast has asked for the encoder.
    bool _asked = false;
    bool _choosing = false;
};

} // namespace beamup
