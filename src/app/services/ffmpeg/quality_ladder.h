#pragma once

#include <QList>

#include <optional>

namespace beamup {

// Adapts the video bitrate of a relayed broadcast to its upload. The ladder holds a short list of
// bitrates ("rungs") below the starting one; once a second it is told whether the upload is
// backing up and answers with the bitrate the encoder should be restarted at, if any.
//
// It starts no timer and does no input or output: the engine drives it.
//  - `tick(backedUp)` once a second while an encoder process runs and no restart is under way.
//    An answer means: restart the encoder at this bitrate now. A restart the engine refuses
//    needs no special handling: the ladder asks again on the next tick until an encoder runs at
//    its rung.
//  - `startEncoder()` whenever an encoder process is started (first spawn, restart, reconnect):
//    it answers the bitrate to start it at and notes that the encoder runs at it from then on.
//  - `lowered()` for the status: true whenever the running encoder or the ladder stands below
//    the starting bitrate, so a lowered encoder is never reported as running at full quality.
//
// Steps: the first 10 ticks after a move are ignored; a step down needs two backed-up verdicts
// among the last three, the latest one of them; a step up needs `upWait` calm ticks (60, doubled
// up to 600 after each fall back within 60 ticks of a step up, 60 again once back at the top).
class QualityLadder {
public:
    explicit QualityLadder(int bitrateKbps);

    // One second's verdict. The bitrate to restart the encoder at, or none.
    [[nodiscard]] std::optional<int> tick(bool backedUp);
    // The bitrate for an encoder that starts now; it counts as the encoder's bitrate from now on.
    [[nodiscard]] int startEncoder();

    // Bitrates in kbit/s, strictly decreasing; rung 0 is the starting bitrate.
    [[nodiscard]] const QList<int> &rungs() const { return _rungs; }
    // Index of the current rung.
    [[nodiscard]] int rung() const { return _rung; }
    // The current rung's bitrate.
    [[nodiscard]] int bitrate() const { return _rungs[_rung]; }
    // The broadcast runs, or is about to run, below its starting bitrate.
    [[nodiscard]] bool lowered() const { return _rung > 0 || _encoderKbps < _rungs[0]; }

    static constexpr int kIgnoredTicks = 10;
    static constexpr int kFirstUpWait = 60;
    static constexpr int kLongestUpWait = 600;
    // A fall back within this many ticks of a step up doubles the wait for the next step up.
    static constexpr int kBounceWindow = 60;

private:
    [[nodiscard]] static QList<int> _rungsFor(int bitrateKbps);
    int _move(int index);

    QList<int> _rungs;
    int _rung = 0;
    // Ticks since the last move (or since creation).
    int _ticks = 0;
    // Calm ticks since the last move or the last backed-up verdict.
    int _calm = 0;
    // Calm ticks needed before a step up.
    int _upWait = kFirstUpWait;
    // The last move was a step up, recent enough for a quick fall back to count.
    bool _bounced = false;
    // The backed-up values of the last 3 counted ticks, oldest first.
    QList<bool> _recent;
    // The bitrate the running encoder was started at.
    int _encoderKbps = 0;
};

} // namespace beamup
