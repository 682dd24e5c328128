/*
 * Collects the IPv4 address of each entry on each interface, skipping loopback and link-local
 * ones, in the order the interfaces and their entries are listed.
 */
#include "platform/local_addresses.h"

#include <QNetworkInterface>

namespace beamup {

QList<QHostAddress> localIpv4Addresses()
{
    QList<QHostAddress> addresses;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal())
                addresses.append(ip);
        }
    }
    return addresses;
}

} // namespace beamup
