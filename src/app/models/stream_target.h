#pragma once

#include <QString>

namespace beamup {

// One push destination of the encoder: an RTMP(S) address with its stream key, or an SRT/SRTLA
// address of a relay session.
struct StreamTarget {
    // The connector or stream-key destination that made it; "relay" for a relay session.
    QString platformId{};
    // The name shown to the user and in the log.
    QString label{};
    // The full push address, stream key included. Never shown or logged as it is.
    QString url{};
    // Wants the 720 × 1280 upright picture instead of the landscape one.
    bool upright = false;

    StreamTarget() = default;
    // Registers the address's stream key with the log's secret mask.
    StreamTarget(QString platformId, QString label, QString url, bool upright = false);

    // The address with its key hidden: everything up to the last "/" and "<key:N chars>", or
    // the platform id and "://<redacted>" when there is nothing before that "/". A "/" inside the
    // query does not count, so a key is never shown.
    [[nodiscard]] QString redacted() const;
    // "label -> redacted".
    [[nodiscard]] QString toString() const;

    friend bool operator==(const StreamTarget &, const StreamTarget &) = default;
};

} // namespace beamup
