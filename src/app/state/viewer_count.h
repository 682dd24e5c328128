#pragma once

#include <QMetaType>
#include <QString>

namespace beamup {

// The viewer count one connector reported for the running broadcast.
struct ViewerCount {
    Q_GADGET
    Q_PROPERTY(QString connectorId MEMBER connectorId)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(QString kind MEMBER kind)

public:
    QString connectorId;
    int count = 0;
    // The connector's kind; selects the badge.
    QString kind;

    friend bool operator==(const ViewerCount &, const ViewerCount &) = default;
};

} // namespace beamup
