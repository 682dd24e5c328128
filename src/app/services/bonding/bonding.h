#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace beamup {

// One network link of the bonded upload, as the screens show it.
struct BondLink {
    QString name;
    bool up = false;
    // What was sent on the link in the last second, in kbit/s.
    int kbps = 0;

    // "999 kbps" below 1000, "2.5 Mbps" from 1000 on.
    [[nodiscard]] static QString rateOf(int kbps);

    friend bool operator==(const BondLink &, const BondLink &) = default;
};

// Whether this PC can bond before going live, as one line for the user.
struct PcReadiness {
    // Two or more links to bond.
    bool ready = false;
    QString text;

    friend bool operator==(const PcReadiness &, const PcReadiness &) = default;
};

// The one shared state of bonding that the engine and the screens both see: the switches, the
// PC's links, the links and the upload rate of the running broadcast, and what the relay could
// not do. It holds no logic of the sender; everything in it is set from outside. Setting a value
// tells its listeners only when it changes, except the PC's links (see `onNetworks`).
class Bonding : public QObject {
    Q_OBJECT

public:
    explicit Bonding(QObject *parent = nullptr) : QObject(parent) {}

    // Bonding is configured; set at start-up.
    [[nodiscard]] bool supported() const { return _supported; }
    void setSupported(bool supported);
    // The user's bonding switch.
    [[nodiscard]] bool enabled() const { return _enabled; }
    void setEnabled(bool enabled);
    // Bonding is configured and switched on.
    [[nodiscard]] bool bondingActive() const { return _supported && _enabled; }

    // Names of the PC's usable network links; none until the network watch has looked.
    [[nodiscard]] const std::optional<QStringList> &networks() const { return _networks; }
    // Every look publishes, as the watch's listeners follow the PC look by look.
    const std::optional<QStringList> &onNetworks(const QStringList &names);
    // What the set-up panel tells of these links; none while they are not known.
    [[nodiscard]] static std::optional<PcReadiness> pcReadiness(const std::optional<QStringList> &names);

    // The links of the running bonded broadcast; none outside one.
    [[nodiscard]] const std::optional<QList<BondLink>> &links() const { return _links; }
    // Merges the links of the latest second: links keep the place where they first appeared, and
    // one that went away stays listed as down with 0 kbps.
    void onLinks(const QList<BondLink> &latest);

    // The broadcast's total upload rate in kbit/s; none outside a broadcast.
    [[nodiscard]] std::optional<int> uploadKbps() const { return _uploadKbps; }
    void setUploadKbps(std::optional<int> kbps);

    // The relay refused or could not make the bonded session.
    [[nodiscard]] bool notBonding() const { return _notBonding; }
    void setNotBonding(bool value);
    // A picture shape got no relay session, so its destinations get uploads of their own.
    [[nodiscard]] bool separateUploads() const { return _separateUploads; }
    void setSeparateUploads(bool value);

    // The end of a broadcast: no links, no upload rate, bonding not refused.
    void ended();

signals:
    void bondingActiveChanged();
    void networksChanged();
    void linksChanged();
    void uploadKbpsChanged();
    void notBondingChanged();
    void separateUploadsChanged();

private:
    // Sets one switch and tells when `bondingActive` moved.
    void _setSwitch(bool &field, bool value);

    bool _supported = false;
    bool _enabled = true;
    std::optional<QStringList> _networks;
    std::optional<QList<BondLink>> _links;
    std::optional<int> _uploadKbps;
    bool _notBonding = false;
    bool _separateUploads = false;
};

} // namespace beamup
