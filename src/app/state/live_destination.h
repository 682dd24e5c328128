#pragma once

#include "services/ffmpeg/output_sender.h"

#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

namespace beamup {

// How one destination of the running broadcast is doing, as the live panel shows it.
// `tooSlow`: live, but its upload can't keep up, so its viewers miss moments of the broadcast.
// `heldUp`: nothing gets through to it for now, and its connection may still recover.
enum class DestinationPhase { starting, live, tooSlow, waitingOnYou, attention, reconnecting, heldUp, failed };

// One destination of the running broadcast: one push target handed to the engine.
struct LiveDestination {
    Q_GADGET
    Q_PROPERTY(int index MEMBER index)
    Q_PROPERTY(QString connectorId MEMBER connectorId)
    Q_PROPERTY(QString kind MEMBER kind)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(beamup::DestinationPhase phase MEMBER phase)
    Q_PROPERTY(std::optional<QString> message MEMBER message)
    Q_PROPERTY(std::optional<QUrl> link MEMBER link)

public:
    // The target's position in the list handed to the engine; the engine's events carry it.
    int index = 0;
    // The connector that made the target.
    QString connectorId;
    // That connector's kind; selects the badge.
    QString kind;
    // The target's label.
    QString label;
    DestinationPhase phase = DestinationPhase::starting;
    // The sentence shown under the destination.
    std::optional<QString> message;
    // A page offered with the destination.
    std::optional<QUrl> link;
    // Why it failed when Beamup's own sending part gave it up, rather than its connection failing.
    std::optional<SenderEnd> senderEnd;
    // What is wrong with its address, when that is why it was given up.
    QString addressProblem;

    friend bool operator==(const LiveDestination &, const LiveDestination &) = default;
};

} // namespace beamup
