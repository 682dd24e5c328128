#include "ui/common/row_model.h"

#include <algorithm>

namespace beamup {

RowModel::RowModel(QByteArrayList roles, QByteArray key, QObject *parent)
    : QAbstractListModel(parent), _roles(std::move(roles)), _key(QString::fromLatin1(key))
{
}

int RowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant RowModel::data(const QModelIndex &index, int role) const
{
    const int name = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= _rows.size() || name < 0 || name >= _roles.size())
        return {};
    return _rows.at(index.row()).value(QString::fromLatin1(_roles.at(name)));
}

QHash<int, QByteArray> RowModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < _roles.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, _roles.at(i));
    return names;
}

QVariant RowModel::_identity(const QVariantMap &row) const
{
    return _key.isEmpty() ? QVariant(row) : row.value(_key);
}

void RowModel::setRows(const QList<QVariantMap> &rows)
{
    // The fewest rows to drop from the top so that the rows left lead the new ones, or the new
    // ones lead them.
    qsizetype dropped = 0;
    for (; dropped < _rows.size(); ++dropped) {
        const qsizetype common = std::min(_rows.size() - dropped, rows.size());
        bool leads = true;
        for (qsizetype i = 0; i < common && leads; ++i)
            leads = _identity(_rows.at(dropped + i)) == _identity(rows.at(i));
        if (leads)
            break;
    }
    const qsizetype before = _rows.size();
    if (dropped > 0) {
        beginRemoveRows({}, 0, int(dropped) - 1);
        _rows.remove(0, dropped);
        endRemoveRows();
    }
    if (_rows.size() > rows.size()) {
        beginRemoveRows({}, int(rows.size()), int(_rows.size()) - 1);
        _rows.resize(rows.size());
        endRemoveRows();
    }
    for (int row = 0; row < _rows.size(); ++row) {
        if (_rows.at(row) == rows.at(row))
            continue;
        _rows[row] = rows.at(row);
        emit dataChanged(index(row), index(row));
    }
    if (rows.size() > _rows.size()) {
        beginInsertRows({}, int(_rows.size()), int(rows.size()) - 1);
        _rows.append(rows.mid(_rows.size()));
        endInsertRows();
    }
    if (_rows.size() != before)
        emit countChanged();
}

} // namespace beamup
