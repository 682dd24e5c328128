#pragma once

#include "services/bonding/bonding.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace beamup {

// The links of a bonded broadcast, one row each, in the order they first appeared. A new second
// changes the rows whose link changed and adds the links that are new, so a rate change redraws
// one row.
//
// Roles: name (as shown: "Cellular 2" for "cellular 2"), up, rate ("2.5 Mbps") and kind ("wifi",
// "cellular", "phone" or "ethernet", from the start of the link's name).
class BondLinkModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the bonding view holds the links")

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, UpRole, RateRole, KindRole };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int count() const { return int(_links.size()); }
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Takes the links of the latest second.
    void setLinks(const QList<BondLink> &links);

    // The name as the screens show it: a cellular link's with a capital C.
    [[nodiscard]] static QString shownName(const QString &name);
    // The icon's kind for a link's name.
    [[nodiscard]] static QString kindOf(const QString &name);

signals:
    void countChanged();

private:
    QList<BondLink> _links;
};

} // namespace beamup
