// A WS-Discovery answer from any host on the network: ProbeMatches, Hello and Bye.

#include "fuzz_target.h"

#include "discovery_responder_peer.h"
#include "services/cameras/camera_discovery.h"

namespace beamup::fuzz {

namespace {

// Reads the input as UTF-8 text sent from a fixed host; only when a camera is found is its name
// also run through the brand look-up, and both results are dropped.
void run(QByteArrayView input)
{
    if (const std::optional<FoundCamera> found = CameraDiscovery::parse(QString::fromUtf8(input), QStringLiteral("10.77.5.50")))
        (void)CameraDiscovery::brandFrom(found->name);
}

// Five seeds: a plain ProbeMatch, one whose XAddrs add an IPv6 link-local address (with 2000
// passed as well), one with no addresses or scopes, and Hello and Bye announcements.
QList<QByteArray> seeds()
{
    using test::DiscoveryResponderPeer;
    const QString device = QStringLiteral("http://10.77.5.50/onvif/device_service");
    // Scopes are one space-separated string; the name scope carries a percent-encoded space.
    const QString scopes = QStringLiteral("onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/Gate%20Cam "
                                          "onvif://www.onvif.org/hardware/DH-IPC onvif://www.onvif.org/location/country/china");
    const QString id = QStringLiteral("uuid:4f2d7a3e-8c1b-4e5a-9d6f-0a1b2c3d4e5f");
    return {DiscoveryResponderPeer::probeMatches(id, device, scopes),
            DiscoveryResponderPeer::probeMatches(id, device + QStringLiteral(" http://[fe80::1]/onvif/device_service"),
                                                 scopes, 2000),
            DiscoveryResponderPeer::probeMatches(id, QString(), QString()),
            DiscoveryResponderPeer::announcement(QStringLiteral("Hello"), device, scopes),
            DiscoveryResponderPeer::announcement(QStringLiteral("Bye"), device, scopes)};
}

// A ProbeMatch of about `size` bytes whose XAddrs, or Scopes, list `item` (its "%1" a number)
// over and over, each of its own number.
QByteArray listingMany(qsizetype size, const QString &item, bool scopes)
{
    QString list;
    // About 400 characters are kept free for the envelope around the list; for example, with size
    // 2000 and a 40-character item, items are added while the list stays under 1560 characters.
    for (int n = 0; list.size() + item.size() + 400 < size; ++n)
        list += item.arg(n) + u' ';
    const QString device = QStringLiteral("http://10.77.5.50/onvif/device_service");
    const QString id = QStringLiteral("uuid:4f2d7a3e-8c1b-4e5a-9d6f-0a1b2c3d4e5f");
    // For XAddrs the real device address comes last, after every numbered item and its space, with
    // no scopes at all.
    return scopes ? test::DiscoveryResponderPeer::probeMatches(id, device, list)
                  : test::DiscoveryResponderPeer::probeMatches(id, list + device, QString());
}

// The largest datagram, read on the UI thread as it arrives.
constexpr Budget kDatagram{.size = kLargestInput, .aim = kUiFrameAim};

// Both growth cases are timed at the largest input against one UI frame.
const FuzzRegistration registration{
    {.name = QStringLiteral("discovery"),
     .run = run,
     .seeds = seeds,
     .growth = {{.name = QStringLiteral("many device addresses of no use"),
                 .make = [](qsizetype size) { return listingMany(size, QStringLiteral("http://[fe80::%1]/onvif/device_service"), false); },
                 .budget = kDatagram},
                {.name = QStringLiteral("many percent-encoded scopes"),
                 .make = [](qsizetype size) {
                     return listingMany(size, QStringLiteral("onvif://www.onvif.org/name/Gate%20Cam%C3%A9%1"), true);
                 },
                 .budget = kDatagram}},
     .aim = kUiFrameAim}};

} // namespace

} // namespace beamup::fuzz
