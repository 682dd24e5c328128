#pragma once

#include "services/bonding/bonding.h"
#include "ui/bonding/bonding_view.h"

#include <QObject>
#include <QVariant>
#include <QVariantList>

namespace beamup::test {

// A bonding state of its own with the view the screens are given, driven from QML as the engine,
// the network watch and the controller would drive it. Made by `Rig.bonding(supported)`.
class BondingRig : public QObject {
    Q_OBJECT
    Q_PROPERTY(beamup::BondingView *view READ view CONSTANT)
    // What the view's switch was turned to, in order.
    Q_PROPERTY(QVariantList switched READ switched NOTIFY switchedChanged)

public:
    BondingRig(bool supported, QObject *parent);

    [[nodiscard]] BondingView *view() { return &_view; }
    [[nodiscard]] QVariantList switched() const { return _switched; }

    Q_INVOKABLE void setEnabled(bool on) { _bonding.setEnabled(on); }
    // A list of names, or null before the watch has looked.
    Q_INVOKABLE void setNetworks(const QVariant &names);
    // A list of {name, up, kbps} for one second of a bonded broadcast, or null for its end.
    Q_INVOKABLE void setLinks(const QVariant &links);
    // kbit/s, or null.
    Q_INVOKABLE void setUpload(const QVariant &kbps);
    Q_INVOKABLE void setNotBonding(bool value) { _bonding.setNotBonding(value); }
    Q_INVOKABLE void setSeparateUploads(bool value) { _bonding.setSeparateUploads(value); }

signals:
    void switchedChanged();

private:
    Bonding _bonding;
    BondingView _view;
    QVariantList _switched;
};

} // namespace beamup::test
