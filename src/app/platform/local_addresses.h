#pragma once

#include <QHostAddress>
#include <QList>

namespace beamup {

// The PC's own IPv4 addresses on its network interfaces, loopback and link-local ones left out,
// in the system's order; empty when the interfaces can't be listed.
[[nodiscard]] QList<QHostAddress> localIpv4Addresses();

} // namespace beamup
