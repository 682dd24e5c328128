#include "ui/bonding/bond_link_model.h"

namespace beamup {

namespace {

const QString kCellular = QStringLiteral("cellular");

} // namespace

int BondLinkModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant BondLinkModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _links.size())
        return {};
    const BondLink &link = _links.at(index.row());
    switch (role) {
    case NameRole:
        return shownName(link.name);
    case UpRole:
        return link.up;
    case RateRole:
        return BondLink::rateOf(link.kbps);
    case KindRole:
        return kindOf(link.name);
    default:
        return {};
    }
}

QHash<int, QByteArray> BondLinkModel::roleNames() const
{
    return {{NameRole, "name"}, {UpRole, "up"}, {RateRole, "rate"}, {KindRole, "kind"}};
}

void BondLinkModel::setLinks(const QList<BondLink> &links)
{
    // Links keep their rows: while the known rows still lead the list, they change in place and
    // the new links are added after them. Anything else starts the rows afresh.
    const bool keepsRows = links.size() >= _links.size()
                        && std::equal(_links.cbegin(), _links.cend(), links.cbegin(),
                                      [](const BondLink &a, const BondLink &b) { return a.name == b.name; });
    if (!keepsRows) {
        beginResetModel();
        _links = links;
        endResetModel();
        emit countChanged();
        return;
    }
    for (int row = 0; row < _links.size(); ++row) {
        if (_links.at(row) == links.at(row))
            continue;
        _links[row] = links.at(row);
        emit dataChanged(index(row), index(row));
    }
    if (links.size() == _links.size())
        return;
    beginInsertRows({}, int(_links.size()), int(links.size()) - 1);
    _links.append(links.mid(_links.size()));
    endInsertRows();
    emit countChanged();
}

QString BondLinkModel::shownName(const QString &name)
{
    if (!name.startsWith(kCellular))
        return name;
    return QStringLiteral("C") + name.mid(1);
}

QString BondLinkModel::kindOf(const QString &name)
{
    if (name.startsWith(QLatin1String("Wi-Fi")))
        return QStringLiteral("wifi");
    if (name.startsWith(kCellular))
        return QStringLiteral("cellular");
    if (name.startsWith(QLatin1String("Phone")))
        return QStringLiteral("phone");
    return QStringLiteral("ethernet");
}

} // namespace beamup
