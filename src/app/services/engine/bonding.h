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

// The one shared state of bonding that the engine and the screens both see. Setting a value tells
// its listeners only when it changes.
class Bonding : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool notBonding READ notBonding NOTIFY notBondingChanged)
    Q_PROPERTY(bool separateUploads READ separateUploads NOTIFY separateUploadsChanged)

public:
    [[nodiscard]] static Bonding &instance();

    // Bonding is configured; set once at start-up.
    bool supported = false;
    // The user's bonding switch.
    bool enabled = true;

    // Bonding is configured and switched on.
    [[nodiscard]] bool bondingActive() const { return supported && enabled; }

    // Names of the PC's usable network links; none until the network watch has looked.
    [[nodiscard]] const std::optional<QStringList> &networks() const { return _networks; }
    const std::optional<QStringList> &onNetworks(const QStringList &names);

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
    void networksChanged();
    void linksChanged();
    void uploadKbpsChanged();
    void notBondingChanged();
    void separateUploadsChanged();

private:
    Bonding() = default;

    std::optional<QStringList> _networks;
    std::optional<QList<BondLink>> _links;
    std::optional<int> _uploadKbps;
    bool _notBonding = false;
    bool _separateUploads = false;
};

} // namespace beamup
