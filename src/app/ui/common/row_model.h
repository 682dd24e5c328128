#pragma once

#include <QAbstractListModel>
#include <QByteArrayList>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace beamup {

// Rows of named values for a list on the screens, one role per name. New rows replace the old
// ones in place: a row that is still there changes only if its values did, rows that went from
// the top or the end are removed and new rows are added at the end, so a rate change or a new
// comment redraws one row, not the list.
class RowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a view holds its lists")

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // `roles`: the names of the values, in the order of their roles. `key`: the role that tells
    // a row from another; rows without one are told apart by all their values.
    RowModel(QByteArrayList roles, QByteArray key, QObject *parent = nullptr);

    [[nodiscard]] int count() const { return int(_rows.size()); }
    [[nodiscard]] const QList<QVariantMap> &rows() const { return _rows; }
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setRows(const QList<QVariantMap> &rows);

signals:
    void countChanged();

private:
    [[nodiscard]] QVariant _identity(const QVariantMap &row) const;

    const QByteArrayList _roles;
    const QString _key;
    QList<QVariantMap> _rows;
};

} // namespace beamup
