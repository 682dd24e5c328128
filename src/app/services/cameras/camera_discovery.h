#pragma once

#include "core/clock.h"
#include "models/network_camera.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace beamup {

// A camera that answered a search.
struct FoundCamera {
    // Host of `xaddr`, or the address the answer came from when it gave no usable device address.
    QString address{};
    // Built from the camera's ONVIF name and hardware scopes; may be empty.
    QString name{};
    // The maker guessed from the name and scopes; "other" when nothing matched.
    CameraBrand brand{};
    // The camera's ONVIF device service address (http or https), when it gave one.
    std::optional<QUrl> xaddr{};

    // "name (address)", or the address alone when there is no name.
    [[nodiscard]] QString label() const;
};

// Finds ONVIF cameras on the PC's local networks with a WS-Discovery Probe sent as UDP multicast
// from the wildcard address and from every IPv4 address of the PC, and reads the answers for
// 3 seconds. A search never fails; what goes wrong is logged.
class CameraDiscovery {
public:
    static constexpr quint16 kPort = 3702;
    // The probe goes out again after this wait, and the sockets close after it once more.
    static constexpr std::chrono::milliseconds kHalfWait{1500};
    static constexpr int kMulticastHops = 2;

    CameraDiscovery() = delete;

    // The WS-Discovery multicast group, 239.255.255.250.
    [[nodiscard]] static const QHostAddress &group();

    // One search: at most one camera per address, sorted by label (by character code). When
    // `owner` is given and goes away meanwhile, the search ends at once with nothing.
    [[nodiscard]] static QCoro::Task<QList<FoundCamera>> find(Clock &clock = Clock::system(),
                                                              QObject *owner = nullptr);

    // The camera of one answer received from `sender` (a numeric IPv4 address), or none when the
    // text is no ProbeMatch or its scopes are not properly percent-encoded.
    [[nodiscard]] static std::optional<FoundCamera> parse(const QString &text, const QString &sender);

    // The maker a camera's texts point at; "other" when none.
    [[nodiscard]] static const CameraBrand &brandFrom(const QString &text);

    // The Probe message for ONVIF video transmitters, with a new MessageID.
    [[nodiscard]] static QString _probe();
};

} // namespace beamup
