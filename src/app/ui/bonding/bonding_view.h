#pragma once

#include "ui/bonding/bond_link_model.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace beamup {

class Bonding;

// Bonding as the screens see it: the set-up panel's switch and its line on whether this PC can
// bond, and while live the bonded links with their rates, or the broadcast's upload rate alone.
// It follows the bonding state and keeps nothing of its own but what it last told.
class BondingView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the program makes the one view of bonding")

    // Bonding is configured: the set-up panel offers its switch.
    Q_PROPERTY(bool supported READ supported CONSTANT)
    // Bonding is configured and switched on.
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    // Before going live, while bonding is on and the PC's links are known: the line that tells
    // whether this PC can bond and over which links ("Bonded: Wi-Fi + Phone (USB)"); empty
    // otherwise. `ready` when there are two links or more.
    Q_PROPERTY(QString readiness READ readiness NOTIFY readinessChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readinessChanged)
    // The relay did not bond this broadcast.
    Q_PROPERTY(bool notBonding READ notBonding NOTIFY notBondingChanged)
    // The relay could not take a picture shape, so this PC uploads to each place separately.
    Q_PROPERTY(bool separateUploads READ separateUploads NOTIFY separateUploadsChanged)
    // The broadcast's upload rate ("8.3 Mbps"); empty while none is known.
    Q_PROPERTY(QString upload READ upload NOTIFY uploadChanged)
    // An upload rate is known and it is nothing: no data goes out.
    Q_PROPERTY(bool uploadStill READ uploadStill NOTIFY uploadChanged)
    // A bonded broadcast runs, so its links are listed (there may be none yet).
    Q_PROPERTY(bool linksListed READ linksListed NOTIFY linksListedChanged)
    Q_PROPERTY(BondLinkModel *links READ links CONSTANT)

public:
    // Turns the user's bonding switch; the controller stores the choice.
    using Switch = std::function<void(bool on)>;

    BondingView(Bonding &bonding, Switch switchTo, QObject *parent = nullptr);

    [[nodiscard]] bool supported() const;
    [[nodiscard]] bool active() const;
    [[nodiscard]] QString readiness() const;
    [[nodiscard]] bool ready() const;
    [[nodiscard]] bool notBonding() const;
    [[nodiscard]] bool separateUploads() const;
    [[nodiscard]] QString upload() const;
    [[nodiscard]] bool uploadStill() const;
    [[nodiscard]] bool linksListed() const;
    [[nodiscard]] BondLinkModel *links() { return &_links; }

    Q_INVOKABLE void setEnabled(bool on);

signals:
    void activeChanged();
    void readinessChanged();
    void notBondingChanged();
    void separateUploadsChanged();
    void uploadChanged();
    void linksListedChanged();

private:
    // Tells the readiness line's listeners when what it shows moved.
    void _followReadiness();
    void _followLinks();

    Bonding &_bonding;
    const Switch _switchTo;
    BondLinkModel _links;
    QString _readiness;
    bool _ready = false;
    bool _linksListed = false;
};

} // namespace beamup
